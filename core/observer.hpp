// What an operation reports while it runs. The desktop window draws it in its
// status panes (through StatusPaneObserver), percentage field, progress bar
// and message boxes; the command line prints it. Every method has a
// do-nothing default.
#pragma once

#include <cstdint>
#include <string>

namespace quarry {

// Message box icons (the platform's values).
enum class Icon { Information, Exclamation };

class OperationObserver {
public:
    virtual ~OperationObserver() = default;
    // The run began; `text` says what is under way ("Extracting LBA, please Wait").
    virtual void started(const std::string & /*text*/) {}
    // The run works on `name` now (a member, or a file it makes); `size` is
    // the member's size text, empty when not known yet.
    virtual void workingOn(const std::string & /*name*/, const std::string & /*size*/) {}
    // `n` members are counted so far.
    virtual void counted(uint64_t /*n*/) {}
    // A phase ended: `text` says so ("Extracting LBA done !"); `made` names
    // the file it made (empty: none). `countHolds` is false when the count
    // shown so far does not describe `made` (a rebuild from member files
    // showed member sizes, not a count).
    virtual void phaseDone(const std::string & /*text*/, const std::string & /*made*/ = {}, bool /*countHolds*/ = true)
    {
    }
    // A value the run took from the plug-in or the list.
    enum class Learned { PaddingUnit, FieldCount };
    virtual void learned(Learned /*what*/, int /*value*/) {}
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
