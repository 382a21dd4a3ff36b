// The host's working state: what the main window keeps in its fields and
// status panes between operations, and what the command line keeps for one
// run.
#pragma once

#include "member_names.hpp"
#include "quarry/frame/paths.hpp"

#include <string>

namespace quarry {

struct HostState {
    // The four path texts; folders end with the folder separator.
    std::string archiveFolder, archiveName, tableFolder, tableName;
    // Where the member folders lie when the plug-in works in another folder
    // than the user's work files (a run folder of links): empty for archiveFolder.
    std::string memberBase;
    int openMode = 0;    // from Onopencheck; 0 while no plug-in is picked
    int paddingUnit = 0; // from Onpadding, left by Extract LBA and Rebuild File
    int fieldCount = 0;  // "|" in the first line of the LBA list: 3 or 4
    std::string description;
    std::string plugin;  // the picked plug-in's file name, empty for none
    // How member names are read when they become file names and messages.
    NameEncoding nameEncoding = NameEncoding::Automatic;

    // The work-file paths, composed as the plug-ins compose them.
    PluginPaths paths() const
    {
        return PluginPaths(archiveFolder.c_str(), archiveName.c_str(), tableFolder.c_str(), tableName.c_str(), openMode);
    }
    std::string bigFile() const { return paths().bigFile(); }
    std::string lbaList() const { return paths().lbaList(); }
    std::string recordFile() const { return paths().recordFile(); }
    std::string relinkList() const { return paths().relinkList(); }
    std::string rebuiltArchive() const { return paths().rebuiltArchive(); }
    // The folder that holds the member folders, and the member folder of the
    // archive (or part file) named `name`.
    const std::string &memberBaseFolder() const { return memberBase.empty() ? archiveFolder : memberBase; }
    std::string memberFolder(const std::string &name) const { return memberBaseFolder() + "@" + name; }
    // The names file beside the member folder: the encoding Extract File
    // read the member names in, so that later runs name the member files alike.
    std::string namesFile() const { return memberBaseFolder() + archiveName + "-names.txt"; }
    bool sectorMode() const { return paddingUnit == 1; }
    // The picked plug-in reads a table file beside the big file.
    bool hasTableFile() const { return PluginPaths::has_table_file(openMode); }
};

} // namespace quarry
