/*
 * Builds the ordered list of plug-in folders from the program's location and environment, and
 * scans those folders for plug-in files. plugin_folders turns a PluginSearchSettings into folders,
 * later ones winning, and drops earlier repeats of a path. find_plugin_files and find_plugin_file
 * then resolve names against that order, so the last folder holding a name supplies the file.
 */
#include "plugin_folders.hpp"

#include "quarry/platform.h"
#include "quarry/plugin.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace quarry {

namespace {

std::string variable(const char *name)
{
    const char *value = std::getenv(name);
    // An unset variable yields an empty text, which the search treats as absent.
    return value ? value : "";
}

std::string joined(const std::string &folder, const std::string &tail)
{
    // lexically_normal makes equal folders compare equal for the duplicate check, e.g. "a/b/../c"
    // becomes "a/c".
    return (std::filesystem::path(folder) / tail).lexically_normal().string();
}

#ifdef _WIN32
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif

// The key under which two files count as the same plug-in: Windows' file
// names ignore letter case.
std::string name_key(std::string name)
{
#ifdef _WIN32
    // Outside Windows the name is its own key, so "A.qzv" and "a.qzv" are two plug-ins.
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
    return name;
}

bool is_plugin_file(const std::filesystem::directory_entry &entry)
{
    std::error_code ec;
    // The extension is compared exactly, letter case included; a failed type check counts as not a
    // file.
    return entry.path().extension() == QUARRY_PLUGIN_EXTENSION && entry.is_regular_file(ec);
}

} // namespace

const char *plugin_source_name(PluginSource source)
{
    switch (source) {
    case PluginSource::Program:
        return "program";
    case PluginSource::Installed:
        return "installed";
    case PluginSource::User:
        return "user";
    case PluginSource::Variable:
        return "variable";
    case PluginSource::Given:
        break;
    }
    // Given, and any value outside the enum, is named "given".
    return "given";
}

std::string installed_plugin_folder()
{
#if defined(QUARRY_INSTALLED_PLUGIN_FOLDER) && !defined(_WIN32)
    return QUARRY_INSTALLED_PLUGIN_FOLDER;
#else
    return {};
#endif
}

PluginSearchSettings current_plugin_search_settings()
{
    PluginSearchSettings s;
    std::filesystem::path program = qz_program_path();
    if (program.empty())
        program = std::filesystem::current_path() / "quarry";
    s.programFolder = program.parent_path().string();
    s.home = variable("HOME");
    s.dataHome = variable("XDG_DATA_HOME");
    s.localAppData = variable("LOCALAPPDATA");
    s.pluginPath = variable(kPluginPathVariable);
    return s;
}

std::vector<PluginFolder> plugin_folders(const PluginSearchSettings &s)
{
    std::vector<PluginFolder> folders;
    folders.push_back({PluginSource::Program, joined(s.programFolder, QUARRY_PLUGIN_FOLDER)});
#ifdef _WIN32
    // The Windows programs keep their plug-ins beside them; the user's own
    // lie in the local application data.
    if (!s.localAppData.empty())
        folders.push_back({PluginSource::User, joined(s.localAppData, "Quarry\\Plugins")});
#else
    // Relative to the installed programs, so that the installed tree may move.
    if (const std::string relative = installed_plugin_folder(); !relative.empty())
        folders.push_back({PluginSource::Installed, joined(s.programFolder, relative)});
    // XDG: a relative XDG_DATA_HOME is invalid and ignored.
    if (!s.dataHome.empty() && std::filesystem::path(s.dataHome).is_absolute())
        folders.push_back({PluginSource::User, joined(s.dataHome, "quarry/plugins")});
    else if (!s.home.empty())
        folders.push_back({PluginSource::User, joined(s.home, ".local/share/quarry/plugins")});
#endif
    std::size_t p = 0;
    // Example: "a::b" yields "a" and "b"; the empty part between the separators, and one after a
    // trailing separator, is skipped; p moving past the end stops the loop.
    while (p <= s.pluginPath.size() && !s.pluginPath.empty()) {
        std::size_t end = std::min(s.pluginPath.find(kListSeparator, p), s.pluginPath.size());
        const std::string part = s.pluginPath.substr(p, end - p);
        if (!part.empty())
            folders.push_back({PluginSource::Variable, std::filesystem::path(part).lexically_normal().string()});
        p = end + 1;
    }
    // A folder named twice is searched where it wins: at its last place.
    std::vector<PluginFolder> unique;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // Keeps an entry only when no later entry has the same path, whatever its source, so
        // [Program X, User Y, Variable X] becomes [User Y, Variable X].
        bool later = false;
        for (std::size_t j = i + 1; j < folders.size(); ++j)
            later = later || folders[j].path == folders[i].path;
        if (!later)
            unique.push_back(folders[i]);
    }
    return unique;
}

std::vector<PluginFolder> default_plugin_folders() { return plugin_folders(current_plugin_search_settings()); }

std::vector<PluginFile> find_plugin_files(const std::vector<PluginFolder> &folders)
{
    std::map<std::string, PluginFile> found;
    for (const PluginFolder &folder : folders) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(folder.path, ec)) {
            if (!is_plugin_file(entry))
                continue;
            const std::string name = entry.path().filename().string();
            // A later folder's entry overwrites the earlier one, so the file kept is the last
            // folder's, and each folder it overwrites goes to replaced in search order.
            auto [it, added] = found.try_emplace(name_key(name));
            PluginFile &file = it->second;
            if (!added)
                file.replaced.push_back(file.folder);
            file.name = name;
            // Joined with "/" as given, without normalizing.
            file.path = folder.path + "/" + name;
            file.folder = folder;
        }
    }
    std::vector<PluginFile> files;
    // The result follows the map's key order.
    for (auto &[key, file] : found)
        files.push_back(std::move(file));
    return files;
}

std::string find_plugin_file(const std::vector<PluginFolder> &folders, const std::string &name)
{
    // Searches from the last folder back so that the winning folder is checked first; the name is
    // tried as given, without case folding.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        const std::string path = folder->path + "/" + name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec))
            return path;
    }
    return {};
}

} // namespace quarry
