#include "status_panes.hpp"

#include "quarry/cstring.hpp"

namespace quarry {

void StatusPaneObserver::started(const std::string &text) { showPane(kPaneOperation, text); }

void StatusPaneObserver::workingOn(const std::string &name, const std::string &size)
{
    showPane(kPaneFile, name);
    if (!size.empty())
        showPane(kPaneCount, size);
}

void StatusPaneObserver::counted(uint64_t n)
{
    showPane(kPaneCount, CString::Format("%llu Files", static_cast<unsigned long long>(n)).str());
}

void StatusPaneObserver::phaseDone(const std::string &text, const std::string &made, bool countHolds)
{
    showPane(kPaneOperation, text);
    if (made.empty())
        return;
    showPane(kPaneFile, made);
    if (!countHolds)
        showPane(kPaneCount, "");
}

void StatusPaneObserver::learned(Learned what, int value)
{
    showPane(what == Learned::PaddingUnit ? kPanePadding : kPaneFields, std::to_string(value));
}

} // namespace quarry
