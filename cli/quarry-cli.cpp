// quarry-cli: the host's four operations from the command line.
#include "operations.hpp"
#include "plugin_manager.hpp"

#include "quarry/platform.h"
#include "quarry/plugin.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

const char kUsage[] =
    "usage: quarry-cli [--plugins DIR] plugins\n"
    "       quarry-cli [--plugins DIR] COMMAND --plugin NAME --big FILE [--table FILE] [--names ENC]\n"
    "\n"
    "Commands:\n"
    "  plugins        list every plug-in file: valid or not, openMode, paddingUnit, description\n"
    "  extract-lba    the plug-in writes the LBA list (FILE-LBA.TXT) and the record file (FILE.vrn)\n"
    "  extract-files  cut every listed member out into the member folder @FILE\n"
    "  rebuild-files  write NEW-FILE from the member files, and the relink list\n"
    "  rebuild-lba    the plug-in writes the new offsets and sizes into NEW-FILE's table\n"
    "  unpack         extract-lba, then extract-files\n"
    "  repack         rebuild-files, then rebuild-lba\n"
    "\n"
    "Options:\n"
    "  --plugins DIR  the plug-in folder (default: Quarry-Plugins beside this program)\n"
    "  --plugin NAME  the plug-in's file name as listed (pack06.qzv; pack06 also accepted)\n"
    "  --big FILE     the big file (the archive or disc image)\n"
    "  --table FILE   the table file, for plug-ins with openMode 2 and 3\n"
    "  --names ENC    how member names are read: auto (the default), sjis, cp1252, utf8;\n"
    "                 member files get the decoded names in UTF-8, the lists keep the bytes\n"
    "  --help         this text\n"
    "\n"
    "Work files lie beside the archive. Exit status: 0 on success, 1 when an operation\n"
    "fails, 2 for a usage error, 3 when a \"Code ...\" failure stops the run.\n";

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Prints what the main window would show: message boxes on standard error,
// and a progress bar with the percentage when standard error is a terminal.
class CliObserver : public quarry::OperationObserver {
public:
    CliObserver() : terminal_(isatty(fileno(stderr)) != 0) {}

    void status(int pane, const std::string &text) override
    {
        if (pane == quarry::kPaneOperation)
            operation_ = text;
    }
    void percent(const std::string &text) override
    {
        percent_ = text;
        draw(false);
    }
    void progressBegin(uint64_t count) override
    {
        count_ = count;
        done_ = 0;
        draw(true);
    }
    void progressStep() override
    {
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
    std::string percent_ = "0%", operation_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

void box_to_stderr(void *, const char *text, int)
{
    std::fprintf(stderr, "%s\n", text);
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
    std::printf("Plugins Loaded: %i (in %s)\n", valid, plugins.folder().c_str());
    for (std::size_t i = 1; i < names.size(); ++i) {
        quarry::HostState state;
        auto r = plugins.pick(names[i], state);
        if (!r.ok()) {
            std::string reason = r.message;
            for (char &c : reason)
                if (c == '\n')
                    c = ' ';
            std::printf("%-12s invalid: %s\n", names[i].c_str(), reason.c_str());
            continue;
        }
        int32_t padding = 0;
        plugins.callNumber(names[i], "Onpadding", 0, padding);
        std::printf("%-12s openMode %d  paddingUnit %-4d %s\n", names[i].c_str(), state.openMode, padding,
                    state.description.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string pluginFolder, command, plugin, big, table, names;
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
        } else if (!a.empty() && a[0] == '-') {
            return usage_error("unknown option " + a);
        } else if (command.empty()) {
            command = a;
        } else {
            return usage_error("unexpected argument " + a);
        }
    }

    qz_set_message_box_handler(box_to_stderr, nullptr);
    quarry::PluginManager plugins(pluginFolder.empty() ? quarry::default_plugin_folder() : pluginFolder);
    if (command == "plugins")
        return list_plugins(plugins);

    static const char *const kCommands[] = {"extract-lba", "extract-files", "rebuild-files", "rebuild-lba",
                                            "unpack",      "repack"};
    bool known = false;
    for (const char *c : kCommands)
        known = known || command == c;
    if (command.empty())
        return usage_error("no command given");
    if (!known)
        return usage_error("unknown command " + command);
    if (plugin.empty())
        return usage_error(command + " needs --plugin NAME");
    if (big.empty())
        return usage_error(command + " needs --big FILE");
    if (plugin.size() < 4 || plugin.compare(plugin.size() - 4, 4, QUARRY_PLUGIN_EXTENSION) != 0)
        plugin += QUARRY_PLUGIN_EXTENSION;

    std::error_code ec;
    if (!std::filesystem::is_regular_file(plugins.libraryPath(plugin), ec))
        return usage_error("no plug-in " + plugin + " in " + plugins.folder());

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
    if (state.openMode == 2 || state.openMode == 3) {
        if (table.empty())
            return usage_error(plugin + " (openMode " + std::to_string(state.openMode) + ") needs --table FILE");
        if (!split_path(table, state.tableFolder, state.tableName))
            return usage_error("cannot use " + table + " as the table file");
    } else if (!table.empty()) {
        return usage_error(plugin + " reads no table file; leave out --table");
    }

    quarry::OperationContext context{state, plugins, observer};
    using Step = quarry::OperationResult (*)(quarry::OperationContext &);
    std::vector<Step> steps;
    if (command == "extract-lba" || command == "unpack")
        steps.push_back(quarry::extract_lba);
    else if (command != "rebuild-lba")
        steps.push_back(quarry::restore_list_state);
    if (command == "extract-files" || command == "unpack")
        steps.push_back(quarry::extract_files);
    if (command == "rebuild-files" || command == "repack")
        steps.push_back(quarry::rebuild_files);
    if (command == "rebuild-lba" || command == "repack")
        steps.push_back(quarry::rebuild_lba);

    for (Step step : steps) {
        quarry::OperationResult r = step(context);
        if (!r.ok())
            return exit_status(r);
    }
    return 0;
}
