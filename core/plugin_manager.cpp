/*
 * Implements PluginManager: it resolves an entry name to a plug-in file across its folders, lists
 * and counts plug-ins, and calls entry points. Each call either binds the library in this process
 * through PluginBinding for that one call or, once callInChildProcess has set a helper path, goes
 * through call_in_child and takes its result from the ChildOutcome. pick chains Onopencheck,
 * Onfileid and an identity check into the HostState. probe runs Onprobe over many files, in
 * batches when calls go to a child.
 */
#include "plugin_manager.hpp"

#include "module_name.hpp"
#include "plugin_binding.hpp"
#include "plugin_messages.hpp"
#include "quarry/cstring.hpp"
#include "quarry/frame/failure.hpp"
#include "quarry/plugin.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace quarry {

std::string default_plugin_folder()
{
    std::filesystem::path program = qz_program_path();
    if (program.empty())
        program = std::filesystem::current_path() / "quarry";
    // Falls back to the current folder when the program path is unknown.
    return (program.parent_path() / QUARRY_PLUGIN_FOLDER).string();
}

std::string default_plugin_call_helper()
{
    const std::filesystem::path folder = std::filesystem::path(default_plugin_folder()).parent_path();
    // The helper sits in the folder that holds the plug-in folder; QZ_PROGRAM_SUFFIX is appended
    // by string literal concatenation.
    return (folder / ("quarry-plugin-call" QZ_PROGRAM_SUFFIX)).string();
}

PluginManager::PluginManager(std::string folder) : folders_{{PluginSource::Given, std::move(folder)}} {}

PluginManager::PluginManager(std::vector<PluginFolder> folders) : folders_(std::move(folders))
{
    // Both constructors leave folders_ non-empty, which libraryPath's use of back() relies on.
    if (folders_.empty())
        folders_.push_back({PluginSource::Program, default_plugin_folder()});
}

std::string PluginManager::libraryPath(const std::string &entry) const
{
    std::string path = find_plugin_file(folders_, entry);
    // A name that no folder has maps to the last folder, so callers still get a path to try.
    return path.empty() ? folders_.back().path + "/" + entry : path;
}

void PluginManager::callInChildProcess(ChildCallSettings settings)
{
    // An empty helper path keeps calls in this process.
    child_ = std::move(settings);
}

std::vector<std::string> PluginManager::list() const
{
    std::vector<std::string> names;
    for (const PluginFile &file : files())
        names.push_back(file.name);
    // A sorted list box compares without regard to letter case.
    auto folded = [](const std::string &s) {
        std::string f = s;
        for (char &c : f)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return f;
    };
    // Names equal in folded form fall back to byte order, so "ABC.qzv" sorts before "abc.qzv".
    std::sort(names.begin(), names.end(), [&](const std::string &a, const std::string &b) {
        const std::string fa = folded(a), fb = folded(b);
        return fa != fb ? fa < fb : a < b;
    });
    // The placeholder comes first regardless of sorting; count skips it at index 0.
    names.insert(names.begin(), kPlaceholderEntry);
    return names;
}

OperationResult PluginManager::count(int &valid) const
{
    valid = 0;
    auto names = list();
    for (std::size_t i = 1; i < names.size(); ++i) {
        const std::string path = libraryPath(names[i]);
        // errno is cleared so that the value read after a failed fopen belongs to that fopen.
        errno = 0;
        std::FILE *file = std::fopen(path.c_str(), "rb");
        if (!file) {
            const int error = errno;
            // The first unreadable file stops the count; valid then holds the files counted before
            // it.
            return OperationResult::stopped(file_failure_text(
                CString::Format(plugin_messages::kListedFileUnreadable, path.c_str()).str(), path, error));
        }
        std::fclose(file);
        // A readable file without the identity is simply not counted.
        if (has_plugin_identity(path))
            ++valid;
    }
    return OperationResult::done(CString::Format("Plugins Loaded: %i", valid).str());
}

OperationResult PluginManager::callLba(const std::string &entry, const char *name, const HostState &state) const
{
    // In a child, the archive and table folders are the work folders, so their *.quarry-tmp files
    // are removed after an abnormal end.
    if (callsInChildProcess())
        return call_in_child(child_, {libraryPath(entry), name, EntryKind::Table,
                                      {state.archiveFolder, state.archiveName, state.tableFolder, state.tableName}, 0},
                             {state.archiveFolder, state.tableFolder})
            .result;
    PluginBinding binding(libraryPath(entry), name);
    if (!binding.ok())
        return binding.failure();
    // The plug-in receives copies of the four path texts.
    const std::string archiveFolder = state.archiveFolder, archiveName = state.archiveName,
                      tableFolder = state.tableFolder, tableName = state.tableName;
    binding.get<quarry_lba_entry>()(archiveFolder.c_str(), archiveName.c_str(), tableFolder.c_str(),
                                    tableName.c_str());
    return OperationResult::done({});
}

OperationResult PluginManager::callNumber(const std::string &entry, const char *name, int32_t argument,
                                          int32_t &result) const
{
    if (callsInChildProcess()) {
        ChildOutcome out = call_in_child(child_, {libraryPath(entry), name, EntryKind::Number, {}, argument}, {});
        // result is left untouched unless the call succeeded.
        if (out.result.ok())
            result = out.number;
        return out.result;
    }
    PluginBinding binding(libraryPath(entry), name);
    if (!binding.ok())
        return binding.failure();
    result = binding.get<quarry_number_entry>()(argument);
    return OperationResult::done({});
}

OperationResult PluginManager::callText(const std::string &entry, const char *name, const std::string &argument,
                                        std::string &result) const
{
    if (callsInChildProcess()) {
        ChildOutcome out = call_in_child(child_, {libraryPath(entry), name, EntryKind::Text, {argument}, 0}, {});
        if (out.result.ok())
            result = out.text;
        return out.result;
    }
    char *text;
    {
        // The binding sits in its own block so that the library is unloaded before the text is
        // adopted.
        PluginBinding binding(libraryPath(entry), name);
        if (!binding.ok())
            return binding.failure();
        text = binding.get<quarry_text_entry>()(argument.c_str());
    }
    // The text belongs to the platform library and outlives the unloaded plug-in.
    result = CString::Adopt(text).str();
    return OperationResult::done({});
}

OperationResult PluginManager::keepPlacesMode(const std::string &entry, int32_t &mode) const
{
    mode = 0;
    int32_t answer = 0;
    OperationResult r = callNumber(entry, "Onkeepplaces", 0, answer);
    // A missing entry point counts as success with mode 0.
    if (r.reason == OperationResult::Reason::EntryPointMissing)
        return OperationResult::done({}); // an older plug-in
    // Any other answer leaves mode 0, but the call's result is still returned.
    if (r.ok() && (answer == QUARRY_KEEP_PLACES || answer == QUARRY_KEEP_PLACES_IN_SLOT))
        mode = answer;
    return r;
}

OperationResult PluginManager::keepsPlaces(const std::string &entry, bool &supported) const
{
    int32_t mode = 0;
    OperationResult r = keepPlacesMode(entry, mode);
    // Either of the two known modes counts as supported.
    supported = mode != 0;
    return r;
}

OperationResult PluginManager::pick(const std::string &entry, HostState &state) const
{
    // description is cleared first, so Onfileid always receives an empty text.
    state.description.clear();
    // rfind at position 0 is a prefix test: any entry starting with the placeholder text counts as
    // no choice.
    if (entry.rfind(kPlaceholderEntry, 0) == 0) {
        state.openMode = 0;
        state.plugin.clear();
        return OperationResult::failed("No Data Type has been selected!");
    }
    int32_t openMode = 0;
    // The previous openMode is the argument; on failure state.plugin is cleared and openMode keeps
    // its old value.
    if (auto r = callNumber(entry, "Onopencheck", state.openMode, openMode); !r.ok()) {
        state.plugin.clear();
        return r;
    }
    state.openMode = openMode;
    std::string description;
    if (auto r = callText(entry, "Onfileid", state.description, description); !r.ok()) {
        state.plugin.clear();
        return r;
    }
    state.description = description;

    // The file is checked for readability and identity only after both entry point calls
    // succeeded.
    const std::string path = libraryPath(entry);
    errno = 0;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        const int error = errno;
        return OperationResult::stopped(
            file_failure_text(CString::Format(plugin_messages::kPickedFileUnreadable, path.c_str()).str(), path, error),
            OperationResult::Reason::PluginFileUnreadable);
    }
    std::fclose(file);
    if (!has_plugin_identity(path)) {
        state.plugin.clear();
        return OperationResult::failed(CString::Format(plugin_messages::kNoIdentity, path.c_str()).str(),
                                       OperationResult::Reason::NotAPlugin);
    }
    state.plugin = entry;
    return OperationResult::done({});
}

namespace {

// A probe's answer as the helper program reports it.
ProbeAnswer parse_probe(const std::string &payload)
{
    ProbeAnswer answer;
    // Example: "75\0fits\0data.tbl" gives confidence 75, reason "fits" and table name "data.tbl";
    // with fewer than two NULs only the confidence is read.
    const std::size_t first = payload.find('\0');
    const std::size_t second = first == std::string::npos ? std::string::npos : payload.find('\0', first + 1);
    answer.confidence = static_cast<int32_t>(std::strtol(payload.substr(0, first).c_str(), nullptr, 10));
    if (second != std::string::npos) {
        answer.reason = payload.substr(first + 1, second - first - 1);
        answer.tableName = payload.substr(second + 1);
    }
    return answer;
}

ProbeAnswer sane(ProbeAnswer answer)
{
    // A confidence outside 1 to QUARRY_PROBE_MAX becomes 0.
    if (answer.confidence <= 0 || answer.confidence > QUARRY_PROBE_MAX)
        answer.confidence = 0;
    // A table name is a name in the file's folder, never a path.
    if (answer.tableName.find_first_of("/\\") != std::string::npos || answer.tableName == "." ||
        answer.tableName == "..")
        answer.tableName.clear();
    return answer;
}

// The command line of one child stays well inside what every system takes.
constexpr std::size_t kProbeBatchChars = 24 * 1024;

} // namespace

OperationResult PluginManager::probe(const std::string &entry, const std::vector<std::string> &files,
                                     std::vector<ProbeAnswer> &answers) const
{
    // answers always ends with one entry per file, with defaults for any file not reached.
    answers.assign(files.size(), ProbeAnswer{});
    std::vector<std::pair<std::string, std::string>> split(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::filesystem::path path(files[i]);
        // Example: "/data/x.bin" splits into "/data/" and "x.bin"; a bare "x.bin" gives an empty
        // folder.
        std::string folder = path.parent_path().string();
        if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
            folder += '/';
        split[i] = {folder, path.filename().string()};
    }
    if (!callsInChildProcess()) {
        PluginBinding binding(libraryPath(entry), "Onprobe");
        if (!binding.ok())
            return binding.failure();
        for (std::size_t i = 0; i < files.size(); ++i) {
            quarry_probe_found found{};
            ProbeAnswer &a = answers[i];
            a.confidence = binding.get<quarry_probe_entry>()(split[i].first.c_str(), split[i].second.c_str(), &found);
            // The fixed-size texts are terminated before copying, in case the plug-in filled them
            // without a terminator.
            found.reason[QUARRY_PROBE_TEXT - 1] = found.tableName[QUARRY_PROBE_TEXT - 1] = '\0';
            a.reason = found.reason;
            a.tableName = found.tableName;
            a = sane(a);
        }
        return OperationResult::done({});
    }
    std::size_t next = 0;
    while (next < files.size()) {
        ChildCall call{libraryPath(entry), "Onprobe", EntryKind::Probe, {}, 0};
        std::size_t chars = 0, end = next;
        // A batch always takes its first file, even an oversized one. With 100-character paths
        // each file costs 108, so a batch holds 227 files: 227 × 108 = 24516 stays below 24576,
        // while a 228th would reach 24624.
        while (end < files.size() && (end == next || chars + files[end].size() + 8 < kProbeBatchChars)) {
            chars += files[end].size() + 8;
            call.texts.push_back(split[end].first);
            call.texts.push_back(split[end].second);
            ++end;
        }
        ChildOutcome out = call_in_child(child_, call, {});
        // Only Failed ends the whole probe; files before the batch keep their answers, and the
        // rest stay at defaults.
        if (out.result.status == OperationResult::Status::Failed)
            return out.result; // no Onprobe, or the library does not load
        // Answers beyond the batch size are ignored.
        std::size_t got = std::min(out.probes.size(), end - next);
        for (std::size_t k = 0; k < got; ++k)
            answers[next + k] = sane(parse_probe(out.probes[k]));
        next += got;
        // Fewer answers than files means the child ended at file `next`; that file gets the call's
        // message, and the next batch starts after it.
        if (next < end) {
            // The probe of this file ended the child: no claim, and on with the rest.
            answers[next].confidence = 0;
            answers[next].reason = out.result.message;
            ++next;
        }
    }
    return OperationResult::done({});
}

} // namespace quarry
