// quarry-cli: the host's four operations from the command line.
#include "detect.hpp"
#include "edit_loop.hpp"
#include "nested.hpp"
#include "operations.hpp"
#include "plugin_manager.hpp"
#include "relinker/relinker.hpp"
#include "run_report.hpp"

#include "quarry/frame/disc_image.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/platform.h"
#include "quarry/plugin.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>


namespace {

const char kUsage[] =
    "usage: quarry-cli [--plugins DIR] plugins\n"
    "       quarry-cli [--plugins DIR] detect FILE...\n"
    "       quarry-cli [--plugins DIR] COMMAND --plugin NAME --big FILE [--table FILE] [--names ENC]\n"
    "                  [--work DIR] [--keep-places] [--relink FROM:TO[,TO...]]... [--force]\n"
    "       quarry-cli [--plugins DIR] unpack|repack --big FILE [--table FILE] ...   (the plug-in found)\n"
    "       quarry-cli [--plugins DIR] unpack|repack --nested --big FILE [--plugin NAME] [--keep-places]\n"
    "       quarry-cli show LIST\n"
    "       quarry-cli relink LIST --from NUMBER --to NUMBER[,NUMBER...]\n"
    "\n"
    "Commands:\n"
    "  plugins        list every plug-in file: valid or not, openMode, paddingUnit, whether it offers\n"
    "                 --keep-places (yes; in-slot: a changed member only in its own place; no), description\n"
    "  detect         for every FILE, the plug-ins that recognise it, the surest first, with their\n"
    "                 confidence (0-100), reason and the table file found beside it; the first\n"
    "                 line says which plug-in unpack would use, or why none\n"
    "  extract-lba    the plug-in writes the LBA list (FILE-LBA.TXT) and the record file (FILE.vrn)\n"
    "  extract-files  cut every listed member out into the member folder @FILE (refuses to overwrite\n"
    "                 member files that differ from the archive; --force overwrites them)\n"
    "  rebuild-files  write NEW-FILE from the member files, and the relink list\n"
    "  rebuild-lba    the plug-in writes the new offsets and sizes into NEW-FILE's table\n"
    "  unpack         extract-lba, then extract-files; refuses, writing nothing, when the member\n"
    "                 folder holds edited files or the LBA list was changed (--force overwrites)\n"
    "  repack         rebuild-files, then rebuild-lba, from the original archive and the member\n"
    "                 folder as it is now; run it again after more edits. NEW-FILE and the relink\n"
    "                 list are replaced only when both steps are done\n"
    "  show           the rows of an LBA list, relink list or file list, as the relinker shows them\n"
    "  relink         point the rows numbered --to at the data (start and size) of the row numbered\n"
    "                 --from and save the list; the old list is kept as bak-LIST. It acts on the\n"
    "                 relink list (FILE-relink-LBA.TXT) between rebuild-files and rebuild-lba:\n"
    "                 rebuild-files, relink, rebuild-lba; or in one go: repack --relink FROM:TO,TO\n"
    "  verify         check an ISO 9660 disc image (its trees, path tables, UDF bridge and\n"
    "                 boot files): one line per problem, exit status 0 when sound\n"
    "\n"
    "Options:\n"
    "  --plugins DIR  search only this plug-in folder (default: the folders below)\n"
    "  --plugin NAME  the plug-in's file name as listed (pack06.qzv; pack06 also accepted);\n"
    "                 unpack and repack without it use the one plug-in that clearly recognises\n"
    "                 the big file (and the table file it found), and refuse otherwise\n"
    "  --big FILE     the big file (the archive or disc image)\n"
    "  --table FILE   the table file, for plug-ins with openMode 2 and 3\n"
    "  --names ENC    how member names are read: auto (the default), sjis, cp1252, utf8;\n"
    "                 member files get the decoded names in UTF-8, the lists keep the bytes\n"
    "  --keep-places  rebuild-files, repack: copy the big file and write only the members that\n"
    "                 changed; unchanged members keep their offsets, a changed one stays in its\n"
    "                 old slot when it fits and moves to a freed slot or the end otherwise\n"
    "                 (only for plug-ins whose table stores every offset and size apart)\n"
    "  --work DIR     keep every work file (lists, record file, member folder, NEW-FILE, the\n"
    "                 plug-in's own files) in DIR instead of beside the archive, which is then\n"
    "                 only read: DIR gets a link named like the archive\n"
    "  --force        unpack, extract-files: overwrite member files that differ from the archive\n"
    "  --relink FROM:TO[,TO...]\n"
    "                 repack: before Rebuild LBA, the rows numbered TO take the start and size of\n"
    "                 row FROM in the new relink list (the Numbers of `show`); may be repeated\n"
    "  --nested       unpack: then every member that one plug-in clearly recognises, into its own\n"
    "                 member folder beside it, level by level (at most 4 levels below FILE, member\n"
    "                 bytes at most 5 times FILE's size + 64 MiB, 10,000 archives); the record is\n"
    "                 FILE-nested.txt. repack: prints the plan, then rebuilds from the innermost\n"
    "                 out every archive whose member files changed, each rebuilt inner archive\n"
    "                 standing in for its member file; member folders and originals stay as they\n"
    "                 are, the results are the NEW- files. Plug-ins run in child processes.\n"
    "  --isolate      call every plug-in in a child process (quarry-plugin-call): a plug-in\n"
    "                 that crashes or hangs is reported like one that stops with a code\n"
    "  --from NUMBER  relink: the row (its Number) whose data the others take\n"
    "  --to NUMBERS   relink: the rows to change, their Numbers separated by \",\"\n"
    "  --help         this text\n"
    "\n"
    "Plug-in folders, searched in this order; a file replaces one of the same name above it:\n"
    "  program    Quarry-Plugins beside this program (a build tree)\n"
    "  installed  lib/quarry/plugins below the installation prefix\n"
    "  user       $XDG_DATA_HOME/quarry/plugins (by default ~/.local/share/quarry/plugins)\n"
    "  variable   the folders in $QUARRY_PLUGIN_PATH, separated by \":\"\n"
    "\n"
    "Work files lie beside the archive unless --work names a folder. One quarry-cli at a time\n"
    "works on an archive; an interrupted run (Ctrl-C) removes its temporary files, and the\n"
    "next run removes any that a killed one left. Exit status: 0 on success, 1 when an\n"
    "operation fails or is refused (detect: a file that no single plug-in fits), 2 for a usage\n"
    "error, 3 when a \"Code ...\" failure stops the run, 130 (143) when ended by Ctrl-C (a\n"
    "termination signal).\n";

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Ctrl-C, a closed terminal or a termination signal: the run ends at its
// next message pump step (every loop takes them), after the clean-ups have
// removed every temporary file, the run folder and the lock. A second signal
// ends the program at once.
volatile std::sig_atomic_t g_signal = 0;

extern "C" void on_signal(int signal)
{
    g_signal = signal;
    std::signal(signal, SIG_DFL);
}

int pump_for_signals(void *)
{
    if (g_signal != 0) {
        const int signal = g_signal;
        quarry::discard_unfinished_work();
        std::fprintf(stderr, "\nquarry-cli: interrupted; the temporary files of the run were removed\n");
        std::fflush(nullptr);
        std::_Exit(128 + signal);
    }
    return 1;
}

void catch_signals()
{
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
#if defined(SIGHUP)
    std::signal(SIGHUP, on_signal);
#endif
    qz_set_pump_handler(pump_for_signals, nullptr);
}

// Prints what the main window would show: message boxes on standard error,
// and a progress bar with the percentage when standard error is a terminal.
class CliObserver : public quarry::OperationObserver {
public:
    CliObserver() : terminal_(qz_file_is_terminal(stderr) != 0)
    {
        // For the tests of interrupted runs: a signal as this status text is shown.
        if (const char *at = std::getenv("QUARRY_CLI_TEST_SIGNAL_AT"))
            signalAt_ = at;
    }

    // The operation's text beside the progress bar: what is under way, then what ended.
    void started(const std::string &text) override
    {
        if (look_for_signal(text))
            operation_ = text;
    }
    void workingOn(const std::string &name, const std::string &) override { look_for_signal(name); }
    void counted(uint64_t) override { look_for_signal({}); }
    void phaseDone(const std::string &text, const std::string &, bool) override
    {
        if (look_for_signal(text))
            operation_ = text;
    }
    void learned(Learned, int) override { look_for_signal({}); }
    void percent(const std::string &text) override
    {
        percent_ = text;
        draw(false);
    }
    void progressBegin(uint64_t count) override
    {
        pump_for_signals(nullptr);
        count_ = count;
        done_ = 0;
        draw(true);
    }
    void progressStep() override
    {
        pump_for_signals(nullptr);
        if (done_ < count_)
            ++done_;
        draw(false);
    }
    void progressEnd() override { clear(); }
    void message(const std::string &text, quarry::Icon) override
    {
        clear();
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }
    // Notes go to standard output, apart from the messages.
    void note(const std::string &text) override
    {
        clear();
        std::fprintf(stdout, "%s\n", text.c_str());
        std::fflush(stdout);
    }

private:
    // Every step of an operation also looks for a signal, so that a run
    // ends at once, whatever the pump's pace; false when the step's text
    // was the one to raise the test signal at.
    bool look_for_signal(const std::string &text)
    {
        if (!signalAt_.empty() && text == signalAt_) {
            signalAt_.clear();
            std::raise(SIGINT);
            qz_set_pump_handler(pump_for_signals, nullptr); // the next pump step takes it
            return false;
        }
        pump_for_signals(nullptr);
        return true;
    }

    void draw(bool force)
    {
        if (!terminal_ || count_ == 0)
            return;
        auto now = std::chrono::steady_clock::now();
        if (!force && done_ < count_ && now - lastDraw_ < std::chrono::milliseconds(100))
            return;
        lastDraw_ = now;
        constexpr int kWidth = 30;
        int filled = static_cast<int>(kWidth * done_ / count_);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(kWidth - filled), '.');
        std::fprintf(stderr, "\r[%s] %4s %s", bar.c_str(), percent_.c_str(), operation_.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }
    void clear()
    {
        if (drawn_) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
            drawn_ = false;
        }
    }

    bool terminal_;
    bool drawn_ = false;
    uint64_t count_ = 0, done_ = 0;
    std::string percent_ = "0%", operation_, signalAt_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

void box_to_stderr(void *, const char *text, int)
{
    std::fprintf(stderr, "%s\n", quarry::shown_text(text).c_str());
    std::fflush(stderr);
}

int exit_status(const quarry::OperationResult &r)
{
    switch (r.status) {
    case quarry::OperationResult::Status::Done:
        return 0;
    case quarry::OperationResult::Status::Failed:
        return kExitFailed;
    case quarry::OperationResult::Status::Stopped:
        break;
    }
    return QZ_STOP_EXIT_STATUS;
}

int usage_error(const std::string &text)
{
    std::fprintf(stderr, "quarry-cli: %s\n\n%s", text.c_str(), kUsage);
    return kExitUsage;
}

// Folder text (with its trailing separator) and name of a file the user names.
bool split_path(const std::string &given, std::string &folder, std::string &name)
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(given, ec);
    if (ec || !path.has_filename())
        return false;
    folder = path.parent_path().string();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    name = path.filename().string();
    return true;
}

int list_plugins(const quarry::PluginManager &plugins)
{
    auto names = plugins.list();
    int valid = 0;
    if (auto r = plugins.count(valid); !r.ok()) {
        std::fprintf(stderr, "%s\n", r.message.c_str());
        return exit_status(r);
    }
    std::printf("Plugins Loaded: %i\n", valid);
    // The folders searched, then every plug-in with the folder it came from.
    const std::vector<quarry::PluginFile> files = plugins.files();
    bool variable = false;
    for (const quarry::PluginFolder &folder : plugins.folders()) {
        std::size_t n = 0;
        for (const quarry::PluginFile &file : files)
            n += file.folder == folder;
        std::error_code ec;
        const bool there = std::filesystem::is_directory(folder.path, ec);
        std::printf("folder %-9s %s (%s)\n", quarry::plugin_source_name(folder.source), folder.path.c_str(),
                    there ? (std::to_string(n) + (n == 1 ? " plug-in file" : " plug-in files")).c_str()
                          : "not there");
        variable = variable || folder.source == quarry::PluginSource::Variable;
    }
    if (!variable && plugins.folders().front().source != quarry::PluginSource::Given)
        std::printf("folder %-9s (%s is not set)\n", "variable", quarry::kPluginPathVariable);
    for (std::size_t i = 1; i < names.size(); ++i) {
        auto file = std::find_if(files.begin(), files.end(),
                                 [&](const quarry::PluginFile &f) { return f.name == names[i]; });
        const char *source = file != files.end() ? quarry::plugin_source_name(file->folder.source) : "";
        quarry::HostState state;
        auto r = plugins.pick(names[i], state);
        if (!r.ok()) {
            std::string reason = r.message;
            for (char &c : reason)
                if (c == '\n')
                    c = ' ';
            std::printf("%-12s %-9s invalid: %s\n", names[i].c_str(), source, reason.c_str());
        } else {
            int32_t padding = 0, keepPlaces = 0;
            plugins.callNumber(names[i], "Onpadding", 0, padding);
            plugins.keepPlacesMode(names[i], keepPlaces);
            const char *keeps = keepPlaces == QUARRY_KEEP_PLACES           ? "yes"
                                : keepPlaces == QUARRY_KEEP_PLACES_IN_SLOT ? "in-slot"
                                                                           : "no";
            std::printf("%-12s %-9s openMode %d  paddingUnit %-4d keepPlaces %-7s %s\n", names[i].c_str(), source,
                        state.openMode, padding, keeps, state.description.c_str());
        }
        if (file != files.end())
            for (const quarry::PluginFolder &earlier : file->replaced)
                std::printf("%-12s %-9s replaces the %s one in %s\n", "", "", quarry::plugin_source_name(earlier.source),
                            earlier.path.c_str());
    }
    return 0;
}

// The rows as the relinker's table shows them: a header with the column
// names, then one line per row, the columns aligned.
void print_rows(const quarry::relinker::RowTable &rows)
{
    using namespace quarry::relinker;
    auto columns = parse_column_layout(kColumnLayout);
    std::vector<std::size_t> width(kColumnCount);
    for (int c = 0; c < kColumnCount; ++c) {
        width[c] = columns[static_cast<std::size_t>(c)].name.size();
        for (std::size_t i = 0; i < rows.size(); ++i)
            width[c] = std::max(width[c], rows.shownCell(i, c).size());
    }
    auto print_line = [&](auto text_of) {
        std::string line;
        for (int c = 0; c < kColumnCount; ++c) {
            std::string cell = text_of(c);
            if (c + 1 < kColumnCount)
                cell.resize(width[c], ' ');
            line += (c ? "  " : "") + cell;
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf("%s\n", line.c_str());
    };
    print_line([&](int c) { return columns[c].name; });
    for (std::size_t i = 0; i < rows.size(); ++i)
        print_line([&](int c) { return rows.shownCell(i, c); });
}

// A row number as the Number column holds it ("%04d"); digits only.
bool parse_row_number(const std::string &text, int64_t &number)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    number = quarry::relinker::leading_decimal(text);
    return true;
}

// "N,N,N": row numbers.
bool parse_row_numbers(const std::string &text, std::vector<int64_t> &numbers)
{
    numbers.clear();
    std::size_t p = 0;
    while (p <= text.size()) {
        std::size_t comma = std::min(text.find(',', p), text.size());
        int64_t n = 0;
        if (!parse_row_number(text.substr(p, comma - p), n))
            return false;
        numbers.push_back(n);
        p = comma + 1;
    }
    return true;
}

struct RelinkRequest {
    int64_t from = 0;
    std::vector<int64_t> to;
};

// The relinker's Select, Relink and Save on a loaded list: the rows numbered
// `to` take the start and size of the row numbered `from`.
quarry::OperationResult relink_rows(quarry::relinker::Relinker &relinker, const std::string &listName,
                                    const RelinkRequest &request)
{
    using namespace quarry::relinker;
    RowTable &rows = relinker.rows();
    auto row_of = [&](int64_t number) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (leading_decimal(rows.cell(i, kNumber)) == number)
                return i;
        return rows.size();
    };
    auto no_row = [&](int64_t number) {
        return quarry::OperationResult::failed("quarry-cli: no row numbered " + std::to_string(number) + " in " +
                                               listName);
    };
    std::size_t source = row_of(request.from);
    if (source == rows.size())
        return no_row(request.from);
    for (int64_t n : request.to) {
        std::size_t target = row_of(n);
        if (target == rows.size())
            return no_row(n);
        rows.setChecked(target, true);
    }
    rows.setSelected(source, true);
    relinker.select();
    if (auto r = relinker.relink(); !r.ok())
        return r;
    return relinker.save();
}

// show LIST, relink LIST --from N --to N,N...: the relinker's Load, Select,
// Relink and Save, with the messages on standard error.
int relinker_command(const std::string &command, const std::vector<std::string> &operands, const std::string &from,
                     const std::string &to)
{
    using namespace quarry::relinker;
    if (operands.size() != 1)
        return usage_error(command + (operands.empty() ? " needs a LIST file" : " takes one LIST file"));
    const bool relink = command == "relink";
    if (!relink && (!from.empty() || !to.empty()))
        return usage_error("show takes no --from or --to");
    RelinkRequest request;
    if (relink) {
        if (!parse_row_number(from, request.from))
            return usage_error("relink needs --from NUMBER (the Number of a row)");
        if (!parse_row_numbers(to, request.to))
            return usage_error("relink needs --to NUMBER[,NUMBER...] (the Numbers of rows)");
    }

    CliObserver observer;
    Relinker relinker(observer);
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(operands[0], ec);
    if (ec || !path.has_filename())
        return usage_error("cannot use " + operands[0] + " as the list");
    relinker.open(path.string());
    if (auto r = relinker.load(); !r.ok())
        return exit_status(r);
    if (!relink) {
        print_rows(relinker.rows());
        return 0;
    }
    quarry::OperationResult r = relink_rows(relinker, operands[0], request);
    if (r.status == quarry::OperationResult::Status::Failed && r.message.rfind("quarry-cli: no row", 0) == 0) {
        std::fprintf(stderr, "%s\n", r.message.c_str());
        return kExitUsage;
    }
    return exit_status(r);
}

// Extract File that first refuses to overwrite member files that differ from
// the archive's members.
quarry::OperationResult refuse_overwriting_edits(quarry::OperationContext &context)
{
    std::vector<std::string> edited;
    quarry::OperationResult r = quarry::find_edited_members(context.state, edited);
    if (r.ok() && !edited.empty())
        r = quarry::OperationResult::failed(quarry::edited_members_text(context.state, edited) +
                                            "\nNothing was written. Repack first, move them away, or run with "
                                            "--force to overwrite them.");
    if (!r.ok()) {
        context.observer.message(r.message, quarry::Icon::Information);
        return r;
    }
    return quarry::extract_files(context);
}

// Probes run in child processes whatever --isolate says: a file is not yet
// known to be an archive when it is probed.
quarry::PluginManager probing_manager(const quarry::PluginManager &plugins)
{
    quarry::PluginManager probing = plugins;
    probing.callInChildProcess({quarry::default_plugin_call_helper()});
    return probing;
}

// detect FILE...: one block per file, the verdict first, then every claim.
int detect_command(const quarry::PluginManager &plugins, const std::vector<std::string> &files)
{
    if (files.empty())
        return usage_error("detect needs at least one FILE");
    int status = 0;
    for (const quarry::Detection &d : quarry::detect_files(probing_manager(plugins), files)) {
        std::string verdict;
        switch (d.verdict) {
        case quarry::Detection::Verdict::Winner:
            verdict = d.claims.front().plugin;
            break;
        case quarry::Detection::Verdict::Ambiguous:
            verdict = "ambiguous";
            status = kExitFailed;
            break;
        case quarry::Detection::Verdict::Unknown:
            verdict = "unknown";
            status = kExitFailed;
            break;
        }
        std::printf("%s: %s\n", d.file.c_str(), verdict.c_str());
        for (const quarry::Claim &c : d.claims) {
            std::printf("  %3d  %-12s %s", c.confidence, c.plugin.c_str(), c.reason.c_str());
            if (!c.tableFile.empty())
                std::printf(" [table file %s]", c.tableFile.c_str());
            std::printf("\n");
        }
    }
    std::fflush(stdout);
    return status;
}

// verify IMAGE: every problem of a disc image on a line of its own.
int verify_command(const std::vector<std::string> &operands)
{
    if (operands.size() != 1)
        return usage_error(operands.empty() ? "verify needs an IMAGE file" : "verify takes one IMAGE file");
    const std::string &path = operands[0];
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        std::fprintf(stderr, "quarry-cli: %s is a folder, not a disc image\n", path.c_str());
        return kExitFailed;
    }
    std::FILE *image = std::fopen(path.c_str(), "rb");
    if (!image) {
        std::fprintf(stderr, "quarry-cli: cannot open %s\n", path.c_str());
        return kExitFailed;
    }
    const std::vector<std::string> problems = quarry::disc::verify_image(image, quarry::stream_size(image));
    std::fclose(image);
    for (const std::string &problem : problems)
        std::printf("%s: %s\n", path.c_str(), problem.c_str());
    return problems.empty() ? 0 : kExitFailed;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string pluginFolder, command, plugin, big, table, names, from, to, work;
    std::vector<std::string> operands;
    std::vector<RelinkRequest> relinks;
    bool isolate = false, keepPlaces = false, force = false, nested = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&](std::string &into) {
            if (i + 1 >= args.size())
                return false;
            into = args[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--isolate") {
            isolate = true;
        } else if (a == "--keep-places") {
            keepPlaces = true;
        } else if (a == "--force") {
            force = true;
        } else if (a == "--work") {
            if (!value(work))
                return usage_error("--work needs a folder");
        } else if (a == "--relink") {
            std::string text;
            RelinkRequest request;
            const std::size_t colon = value(text) ? text.find(':') : std::string::npos;
            if (colon == std::string::npos || !parse_row_number(text.substr(0, colon), request.from) ||
                !parse_row_numbers(text.substr(colon + 1), request.to))
                return usage_error("--relink needs FROM:TO[,TO...] (the Numbers of rows, as show prints them)");
            relinks.push_back(std::move(request));
        } else if (a == "--nested") {
            nested = true;
        } else if (a == "--plugins") {
            if (!value(pluginFolder))
                return usage_error("--plugins needs a folder");
        } else if (a == "--plugin") {
            if (!value(plugin))
                return usage_error("--plugin needs a name");
        } else if (a == "--big") {
            if (!value(big))
                return usage_error("--big needs a file");
        } else if (a == "--table") {
            if (!value(table))
                return usage_error("--table needs a file");
        } else if (a == "--names") {
            if (!value(names))
                return usage_error("--names needs an encoding: auto, sjis, cp1252 or utf8");
        } else if (a == "--from") {
            if (!value(from))
                return usage_error("--from needs a row number");
        } else if (a == "--to") {
            if (!value(to))
                return usage_error("--to needs row numbers");
        } else if (!a.empty() && a[0] == '-') {
            return usage_error("unknown option " + a);
        } else if (command.empty()) {
            command = a;
        } else {
            operands.push_back(a);
        }
    }
    if (command == "show" || command == "relink")
        return relinker_command(command, operands, from, to);
    if (command == "verify")
        return verify_command(operands);
    if (!operands.empty() && command != "detect")
        return usage_error("unexpected argument " + operands.front());

    qz_set_message_box_handler(box_to_stderr, nullptr);
    quarry::PluginManager plugins = pluginFolder.empty() ? quarry::PluginManager(quarry::default_plugin_folders())
                                                         : quarry::PluginManager(pluginFolder);
    // A nested unpack meets archives nobody has looked at: a damaged one must
    // end only its own plug-in call.
    if (isolate || nested)
        plugins.callInChildProcess({quarry::default_plugin_call_helper()});
    if (command == "plugins")
        return list_plugins(plugins);
    if (command == "detect")
        return detect_command(plugins, operands);

    // A single-step command is a line of the operation table; unpack and
    // repack run two of them.
    std::vector<const quarry::OperationEntry *> operations;
    if (command == "unpack")
        operations = {quarry::find_operation("extract-lba"), quarry::find_operation("extract-files")};
    else if (command == "repack")
        operations = {quarry::find_operation("rebuild-files"), quarry::find_operation("rebuild-lba")};
    else if (const quarry::OperationEntry *single = quarry::find_operation(command))
        operations = {single};
    if (command.empty())
        return usage_error("no command given");
    if (operations.empty())
        return usage_error("unknown command " + command);
    if (keepPlaces && std::none_of(operations.begin(), operations.end(), [](auto *op) { return op->keepPlaces; }))
        return usage_error("--keep-places goes with rebuild-files and repack");
    if (!relinks.empty() && command != "repack")
        return usage_error("--relink goes with repack; for the single steps run relink on the relink list "
                           "between rebuild-files and rebuild-lba");
    if (force && command != "unpack" && command != "extract-files")
        return usage_error("--force goes with unpack and extract-files");
    if (nested && command != "unpack" && command != "repack")
        return usage_error("--nested goes with unpack and repack");
    if (big.empty())
        return usage_error(command + " needs --big FILE");
    if (plugin.empty() && command != "unpack" && command != "repack")
        return usage_error(command + " needs --plugin NAME");
    if (plugin.empty()) {
        // The plug-in that clearly recognises the big file, or nothing is written.
        const quarry::Detection d = quarry::detect_files(probing_manager(plugins), {big}).front();
        const quarry::Claim *winner = d.winner();
        if (!winner) {
            std::fprintf(stderr, "%s\n", d.refusal().c_str());
            return kExitFailed;
        }
        plugin = winner->plugin;
        if (table.empty())
            table = winner->tableFile;
        std::fprintf(stderr, "%s: %s (%d, %s)\n", big.c_str(), plugin.c_str(), winner->confidence,
                     winner->reason.c_str());
    }
    if (plugin.size() < 4 || plugin.compare(plugin.size() - 4, 4, QUARRY_PLUGIN_EXTENSION) != 0)
        plugin += QUARRY_PLUGIN_EXTENSION;

    std::error_code ec;
    if (!std::filesystem::is_regular_file(plugins.libraryPath(plugin), ec)) {
        std::string searched;
        for (const quarry::PluginFolder &folder : plugins.folders())
            searched += (searched.empty() ? "" : ", ") + folder.path;
        return usage_error("no plug-in " + plugin + " in " + searched);
    }

    CliObserver observer;
    quarry::HostState state;
    if (!names.empty()) {
        auto encoding = quarry::parse_name_encoding(names);
        if (!encoding)
            return usage_error("unknown name encoding " + names + " (auto, sjis, cp1252 or utf8)");
        state.nameEncoding = *encoding;
    }
    if (!split_path(big, state.archiveFolder, state.archiveName))
        return usage_error("cannot use " + big + " as the big file");
    if (auto r = plugins.pick(plugin, state); !r.ok()) {
        observer.message(r.message, quarry::Icon::Information);
        return exit_status(r);
    }
    if (state.hasTableFile()) {
        if (table.empty())
            return usage_error(plugin + " (openMode " + std::to_string(state.openMode) + ") needs --table FILE");
        if (!split_path(table, state.tableFolder, state.tableName))
            return usage_error("cannot use " + table + " as the table file");
    } else if (!table.empty()) {
        return usage_error(plugin + " reads no table file; leave out --table");
    }

    if (!work.empty())
        if (auto r = quarry::use_work_folder(state, work, observer); !r.ok()) {
            observer.message(r.message, quarry::Icon::Information);
            return exit_status(r);
        }

    // One program at a time on these work files; what an interrupted run
    // left is removed once the lock is held.
    catch_signals();
    quarry::WorkLock lock(state);
    if (!lock.result().ok()) {
        observer.message(lock.result().message, quarry::Icon::Information);
        return exit_status(lock.result());
    }
    quarry::remove_stale_temporaries(state, observer);

    if (nested) {
        const quarry::OperationResult r = command == "unpack"
                                              ? quarry::unpack_nested(plugins, observer, state)
                                              : quarry::repack_nested(plugins, observer, state, keepPlaces);
        if (!r.ok())
            observer.message(r.message, quarry::Icon::Information);
        return exit_status(r);
    }

    quarry::OperationContext context{state, plugins, observer};
    if (command == "unpack")
        return exit_status(quarry::unpack(context, force));
    if (command == "repack") {
        auto relinkRows = [&](const std::string &relinkList) {
            for (const RelinkRequest &request : relinks) {
                quarry::relinker::Relinker relinker(observer);
                relinker.open(relinkList);
                if (auto r = relinker.load(); !r.ok())
                    return r;
                const std::string shown = std::filesystem::path(relinkList).filename().string();
                if (auto r = relink_rows(relinker, shown, request); !r.ok()) {
                    if (r.status == quarry::OperationResult::Status::Failed)
                        observer.message(r.message + "; nothing was replaced", quarry::Icon::Information);
                    return r;
                }
            }
            return quarry::OperationResult::done({});
        };
        std::function<quarry::OperationResult(const std::string &)> between;
        if (!relinks.empty())
            between = relinkRows;
        return exit_status(quarry::repack(context, keepPlaces, between));
    }

    using Step = quarry::OperationResult (*)(quarry::OperationContext &);
    std::vector<Step> steps;
    if (operations.front()->afterExtractLba)
        steps.push_back(quarry::restore_list_state);
    for (const quarry::OperationEntry *op : operations) {
        Step run = keepPlaces && op->keepPlaces ? op->keepPlaces : op->run;
        // Member files the user changed are not overwritten without --force.
        steps.push_back(run == quarry::extract_files && !force ? refuse_overwriting_edits : run);
    }

    for (Step step : steps) {
        quarry::OperationResult r = step(context);
        if (!r.ok())
            return exit_status(r);
    }
    if (command == "rebuild-files")
        quarry::report_unlisted_files(context);
    return 0;
}
