#include "run_report.hpp"

#include "quarry/cstring.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace quarry {

std::string percent_text(uint64_t index, uint64_t count)
{
    if (count == 0)
        return "0%";
    return std::to_string(100 * (index + 1) / count) + "%";
}

std::string code_text(const char *format, const std::string &path) { return CString::Format(format, path.c_str()).str(); }

BusyScope::BusyScope(OperationObserver &observer, const char *statusText) : observer_(observer)
{
    observer_.controlsEnabled(false);
    observer_.started(statusText);
    observer_.busyStart();
}

BusyScope::~BusyScope()
{
    observer_.busyEnd();
    observer_.percent("0%");
    observer_.controlsEnabled(true);
}

Progress::Progress(OperationObserver &observer, uint64_t count) : observer_(observer), count_(count)
{
    observer_.progressBegin(count);
}

Progress::~Progress() { observer_.progressEnd(); }

void Progress::step(uint64_t index)
{
    std::string text = percent_text(index, count_);
    if (text != last_) {
        observer_.percent(text);
        last_ = std::move(text);
    }
    observer_.progressStep();
}

namespace {
std::mutex g_shownMutex;
std::vector<std::pair<std::string, std::string>> g_shown; // run folder + "/", user folder (with its separator)
} // namespace

void show_run_folder_as(const std::string &runFolder, const std::string &userFolder)
{
    const std::lock_guard<std::mutex> lock(g_shownMutex);
    g_shown.emplace_back(runFolder + "/", userFolder);
}

void forget_run_folder(const std::string &runFolder)
{
    const std::lock_guard<std::mutex> lock(g_shownMutex);
    g_shown.erase(std::remove_if(g_shown.begin(), g_shown.end(),
                                 [&](const auto &shown) { return shown.first == runFolder + "/"; }),
                  g_shown.end());
}

std::string shown_text(std::string text)
{
    const std::lock_guard<std::mutex> lock(g_shownMutex);
    for (const auto &[run, user] : g_shown)
        for (std::size_t at = text.find(run); at != std::string::npos; at = text.find(run, at + user.size()))
            text.replace(at, run.size(), user);
    return text;
}

OperationResult report(OperationObserver &observer, OperationResult result, Icon icon)
{
    result.message = shown_text(std::move(result.message));
    if (!result.message.empty())
        observer.message(result.message, icon);
    return result;
}

} // namespace quarry
