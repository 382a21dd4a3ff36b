// The main window's status panes, and the one place that says which event of
// a run shows in which pane: the window and the tests' recording observer
// both draw through it.
#pragma once

#include "observer.hpp"

namespace quarry {

// Status panes of the main window.
enum StatusPane { kPaneFile = 0, kPaneCount = 1, kPaneOperation = 2, kPanePadding = 3, kPaneOpenMode = 4,
                  kPaneFields = 5, kPanePlugins = 6 };

// Maps a run's events to pane texts; a subclass draws them.
class StatusPaneObserver : public OperationObserver {
public:
    void started(const std::string &text) override;
    void workingOn(const std::string &name, const std::string &size) override;
    void counted(uint64_t n) override;
    void phaseDone(const std::string &text, const std::string &made, bool countHolds) override;
    void learned(Learned what, int value) override;

protected:
    virtual void showPane(int pane, const std::string &text) = 0;
};

} // namespace quarry
