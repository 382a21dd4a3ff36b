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

// Passes every report on to another observer; a class that changes some of
// them overrides just those.
class ForwardingObserver : public OperationObserver {
public:
    explicit ForwardingObserver(OperationObserver &to) : to_(to) {}
    void started(const std::string &text) override { to_.started(text); }
    void workingOn(const std::string &name, const std::string &size) override { to_.workingOn(name, size); }
    void counted(uint64_t n) override { to_.counted(n); }
    void phaseDone(const std::string &text, const std::string &made, bool countHolds) override
    {
        to_.phaseDone(text, made, countHolds);
    }
    void learned(Learned what, int value) override { to_.learned(what, value); }
    void percent(const std::string &text) override { to_.percent(text); }
    void progressBegin(uint64_t count) override { to_.progressBegin(count); }
    void progressStep() override { to_.progressStep(); }
    void progressEnd() override { to_.progressEnd(); }
    void busyStart() override { to_.busyStart(); }
    void busyEnd() override { to_.busyEnd(); }
    void message(const std::string &text, Icon icon) override { to_.message(text, icon); }
    void note(const std::string &text) override { to_.note(text); }
    void controlsEnabled(bool enabled) override { to_.controlsEnabled(enabled); }

protected:
    OperationObserver &to_;
};

// "%d%%" with (100 * (i + 1)) / n.
std::string percent_text(uint64_t index, uint64_t count);

} // namespace quarry
