/*
 * Runs one plug-in entry point in a helper child process and turns what the child reports into a
 * ChildOutcome. call_in_child builds the helper's argument list from the ChildCall and starts the
 * child. While waiting it reads the report channel as kind/length/payload records (the format
 * record writes), pumps host messages, and kills the child after too long a silence. Once the
 * child has ended, the result is chosen from the exit status and the records received, and
 * *.quarry-tmp files are removed from the work folders when the child did not end cleanly. The
 * running call is registered in g_running so that end_child_call can kill it and clean up from
 * elsewhere.
 */
#include "plugin_call.hpp"

#include "quarry/cstring.hpp"
#include "quarry/platform.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>

namespace quarry {

namespace child_report {
// Frames a payload as one kind byte, four length bytes lowest first, then the payload; record('T',
// "abc") gives 8 bytes: 'T', 3, 0, 0, 0, 'a', 'b', 'c'.
std::string record(char kind, const std::string &payload)
{
    std::string r(1, kind);
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        r += static_cast<char>((n >> (8 * i)) & 0xFF);
    return r + payload;
}
} // namespace child_report

namespace {

using Clock = std::chrono::steady_clock;

// The temporary files a plug-in writes its work files through, left behind
// only when it did not end by itself.
void remove_temporary_files(const std::vector<std::string> &folders, std::filesystem::file_time_type since)
{
    // Each folder is scanned once even when it is named twice, and empty folder names are skipped.
    std::set<std::string> seen;
    for (const std::string &folder : folders) {
        if (folder.empty() || !seen.insert(folder).second)
            continue;
        std::error_code ec;
        // A missing or unreadable folder sets ec and yields no entries instead of throwing.
        for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            const std::string suffix = ".quarry-tmp";
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            std::error_code e2;
            // Only regular files written at or after `since` are removed; an error reading the
            // type or the time keeps the file.
            if (!entry.is_regular_file(e2) || entry.last_write_time(e2) < since || e2)
                continue;
            std::filesystem::remove(entry.path(), e2);
        }
    }
}

// The one child call under way, for end_child_call.
struct Running {
    qz_child *child = nullptr;
    // Lets a second end_child_call for the same child do nothing.
    bool ended = false; // by end_child_call
    std::vector<std::string> folders;
    std::filesystem::file_time_type since;
};
// Null when no child call is running; each call puts back the value it found when it finishes.
Running *g_running = nullptr;

// Only the file name appears in messages, e.g. "/opt/p/zip.qzv" gives "zip.qzv".
std::string plugin_name(const std::string &library) { return std::filesystem::path(library).filename().string(); }

} // namespace

ChildOutcome call_in_child(const ChildCallSettings &settings, const ChildCall &call,
                           const std::vector<std::string> &workFolders)
{
    ChildOutcome out;
    // The helper gets the report channel argument, the library path and the entry name, then a
    // kind word and its arguments; a Table call always passes exactly four texts, padding missing
    // ones with empty strings.
    std::vector<std::string> args = {settings.helper, "--report-fd", QZ_CHILD_CHANNEL_ARGUMENT, call.library,
                                     call.entry};
    switch (call.kind) {
    case EntryKind::Table:
        args.push_back("table");
        for (std::size_t i = 0; i < 4; ++i)
            args.push_back(i < call.texts.size() ? call.texts[i] : std::string());
        break;
    case EntryKind::Number:
        args.push_back("number");
        args.push_back(std::to_string(call.number));
        break;
    case EntryKind::Text:
        args.push_back("text");
        args.push_back(call.texts.empty() ? std::string() : call.texts[0]);
        break;
    case EntryKind::Probe:
        args.push_back("probe");
        for (const std::string &text : call.texts)
            args.push_back(text);
        break;
    }
    // argv points into args, which must outlive the start call; the list ends with a null pointer.
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    // Files last written up to two seconds before the start still count as this child's work
    // files.
    const auto since = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(2);
    char startError[512];
    // On a start failure startError holds the text, which is returned as Failed.
    qz_child *child = qz_child_start(argv.data(), startError, sizeof startError);
    if (!child) {
        out.result = OperationResult::failed(startError);
        return out;
    }

    Running running{child, false, workFolders, since};
    // Saving the previous registration lets a call started from within qz_pump_messages put it
    // back when that call ends.
    Running *outer = g_running;
    g_running = &running;

    // An idle limit of 0 or less turns the silence check off.
    const int idleLimit = call.kind == EntryKind::Table ? settings.tableIdleSeconds : settings.smallIdleSeconds;
    std::string buffer;
    std::vector<std::pair<int, std::string>> boxes;
    bool haveText = false, haveNumber = false, silent = false;
    OperationResult bindingFailure;
    auto lastHeard = Clock::now();
    bool open = true;
    while (open) {
        char chunk[4096];
        // A positive count is data, zero means no data yet, and a negative count means the channel
        // closed; any data, heartbeat records included, resets the silence clock.
        const long got = qz_child_read(child, chunk, sizeof chunk, 10);
        if (got > 0) {
            buffer.append(chunk, static_cast<std::size_t>(got));
            lastHeard = Clock::now();
        } else if (got < 0) {
            open = false;
        }
        // Whole records only.
        while (buffer.size() >= 5) {
            // Example: the bytes 'N', 2, 0, 0, 0, '4', '2' give n = 2 and the payload "42"; with
            // only 6 bytes buffered the loop waits for more.
            uint32_t n = 0;
            for (int i = 0; i < 4; ++i)
                n |= uint32_t(static_cast<unsigned char>(buffer[1 + i])) << (8 * i);
            if (buffer.size() < 5 + std::size_t(n))
                break;
            const char kind = buffer[0];
            std::string payload = buffer.substr(5, n);
            buffer.erase(0, 5 + std::size_t(n));
            switch (kind) {
            case child_report::kBox: {
                const std::size_t nul = payload.find('\0');
                const int icon = std::atoi(payload.substr(0, nul).c_str());
                // A payload "48\0Done" gives icon 48 and text "Done"; without a NUL the text is
                // empty.
                boxes.emplace_back(icon, nul == std::string::npos ? std::string() : payload.substr(nul + 1));
                break;
            }
            case child_report::kText:
                out.text = payload;
                haveText = true;
                break;
            case child_report::kNumber:
                out.number = static_cast<int32_t>(std::strtol(payload.c_str(), nullptr, 10));
                haveNumber = true;
                break;
            case child_report::kProbe:
                out.probes.push_back(payload);
                lastHeard = Clock::now();
                break;
            case child_report::kBinding: {
                const std::size_t nul = payload.find('\0');
                // Only kept here; it becomes the result only when the child still exits with
                // status 0.
                bindingFailure = OperationResult::failed(
                    nul == std::string::npos ? payload : payload.substr(nul + 1),
                    static_cast<OperationResult::Reason>(std::atoi(payload.substr(0, nul).c_str())));
                break;
            }
            // Unknown kinds, kHeartbeat among them, are dropped once their bytes are consumed.
            default:
                break;
            }
        }
        // Silence is measured from the last bytes received, and only while the channel is still
        // open.
        if (open && idleLimit > 0 && Clock::now() - lastHeard > std::chrono::seconds(idleLimit)) {
            qz_child_kill(child);
            silent = true;
            open = false;
        }
        if (open)
            qz_pump_messages();
    }
    qz_child_end end{};
    // Waited for on every path, after a kill too, before g_running is put back.
    qz_child_wait(child, &end);
    g_running = outer;

    const bool exited = end.exited != 0;
    const int code = exited ? end.status : -1;
    // Every box but the stop's own text goes to the host's message box.
    const bool stopped = exited && code == QZ_STOP_EXIT_STATUS && !boxes.empty();
    for (std::size_t i = 0; i + (stopped ? 1 : 0) < boxes.size(); ++i)
        qz_message_box(boxes[i].second.c_str(), boxes[i].first);

    const std::string who = "the plug-in " + plugin_name(call.library);
    if (stopped) {
        out.result = OperationResult::stopped(boxes.back().second);
    } else if (exited && code == 0 && !bindingFailure.message.empty()) {
        out.result = bindingFailure;
    } else if (exited && code == 0 &&
               (call.kind == EntryKind::Table || call.kind == EntryKind::Probe || (call.kind == EntryKind::Text && haveText) ||
                (call.kind == EntryKind::Number && haveNumber))) {
        // Table and Probe calls succeed on status 0 alone; Text and Number also need their result
        // record, so a Text call that exits 0 without a 'T' record ends up with "ended with exit
        // status 0".
        out.result = OperationResult::done({});
    } else {
        std::string how;
        if (!exited)
            how = CString::Format("ended with signal %d (%s)", end.signal, qz_signal_name(end.signal)).str();
        else
            how = CString::Format("ended with exit status %d", code).str();
        if (silent)
            how += CString::Format(" after it had not answered for %d seconds", idleLimit).str();
        out.result = OperationResult::stopped(who + " " + how + " in " + call.entry +
                                              "; the work files it was writing were removed.");
        // Reached for crashes, kills after silence, nonzero exits and missing results alike.
        remove_temporary_files(workFolders, since);
    }
    return out;
}

void end_child_call()
{
    // Does nothing when no call is running or this one was already ended.
    if (!g_running || g_running->ended)
        return;
    qz_child_kill(g_running->child);
    remove_temporary_files(g_running->folders, g_running->since);
    g_running->ended = true;
}

void discard_unfinished_work()
{
    // The child is killed first, then the host's own stop cleanups run.
    end_child_call();
    qz_run_stop_cleanups();
}

} // namespace quarry
