// What an operation shows while it runs. The desktop window draws it in its
// status panes, percentage field, progress bar and message boxes; the command
// line prints it. Every method has a do-nothing default.
#pragma once

#include <cstdint>
#include <string>

namespace quarry {

// Status panes of the main window.
enum StatusPane { kPaneFile = 0, kPaneCount = 1, kPaneOperation = 2, kPanePadding = 3, kPaneOpenMode = 4,
                  kPaneFields = 5, kPanePlugins = 6 };

// Message box icons (the platform's values).
enum class Icon { Information, Exclamation };

class OperationObserver {
public:
    virtual ~OperationObserver() = default;
    virtual void status(int /*pane*/, const std::string & /*text*/) {}
    // The percentage field: "%d%%" while running, "0%" when idle.
    virtual void percent(const std::string & /*text*/) {}
    virtual void progressBegin(uint64_t /*count*/) {}
    virtual void progressStep() {}
    virtual void progressEnd() {}
    virtual void busyStart() {}
    virtual void busyEnd() {}
    virtual void message(const std::string & /*text*/, Icon /*icon*/) {}
    // A line worth knowing that needs no answer: how the names were read,
    // which member files got another name on disk.
    virtual void note(const std::string & /*text*/) {}
    // Buttons that could start another operation are disabled while one runs.
    virtual void controlsEnabled(bool /*enabled*/) {}
};

// "%d%%" with (100 * (i + 1)) / n.
std::string percent_text(uint64_t index, uint64_t count);

} // namespace quarry
