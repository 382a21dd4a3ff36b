// Where the host looks for plug-ins. Several folders are searched; a file in
// a later folder replaces a file of the same name in an earlier one:
//   1. "Quarry-Plugins" beside the program (the build tree, the Windows zip)
//   2. the installed folder (lib/quarry/plugins below the installation prefix)
//   3. the user's own folder ($XDG_DATA_HOME/quarry/plugins, by default
//      ~/.local/share/quarry/plugins; on Windows %LOCALAPPDATA%\Quarry\Plugins)
//   4. the folders named by QUARRY_PLUGIN_PATH (separated like PATH)
// A folder given on the command line (--plugins) is searched alone.
#pragma once

#include <string>
#include <vector>

namespace quarry {

inline constexpr char kPluginPathVariable[] = "QUARRY_PLUGIN_PATH";

enum class PluginSource { Program, Installed, User, Variable, Given };

// "program", "installed", "user", "variable", "given": how the listing names
// where a plug-in came from.
const char *plugin_source_name(PluginSource source);

struct PluginFolder {
    PluginSource source;
    std::string path;
    bool operator==(const PluginFolder &) const = default;
};

// What the search depends on, taken from the running program and its
// environment; an empty text stands for an unset variable.
struct PluginSearchSettings {
    std::string programFolder;
    std::string home;        // HOME
    std::string dataHome;    // XDG_DATA_HOME
    std::string localAppData; // LOCALAPPDATA (Windows)
    std::string pluginPath;  // QUARRY_PLUGIN_PATH
};
PluginSearchSettings current_plugin_search_settings();

// The installed plug-in folder relative to the installed programs' folder,
// or an empty text where plug-ins are installed beside the programs (Windows).
std::string installed_plugin_folder();

// The folders in the order of the search, later ones winning.
std::vector<PluginFolder> plugin_folders(const PluginSearchSettings &settings);
std::vector<PluginFolder> default_plugin_folders();

// One plug-in file as the search found it: the file in use and the files of
// the same name it replaces (earliest first).
struct PluginFile {
    std::string name;
    std::string path;
    PluginFolder folder;
    std::vector<PluginFolder> replaced;
};

// Every "*.qzv" file of the folders, one per name, in no particular order.
std::vector<PluginFile> find_plugin_files(const std::vector<PluginFolder> &folders);

// The file the search takes for a name, or an empty text when no folder has it.
std::string find_plugin_file(const std::vector<PluginFolder> &folders, const std::string &name);

} // namespace quarry
