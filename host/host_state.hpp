// The host's working state: what the main window keeps in its fields and
// status panes between operations, and what the command line keeps for one
// run.
#pragma once

#include <string>

namespace quarry {

struct HostState {
    // The four path texts; folders end with the folder separator.
    std::string archiveFolder, archiveName, tableFolder, tableName;
    int openMode = 0;    // from Onopencheck; 0 while no plug-in is picked
    int paddingUnit = 0; // from Onpadding, left by Extract LBA and Rebuild File
    int fieldCount = 0;  // "|" in the first line of the LBA list: 3 or 4
    std::string description;
    std::string plugin;  // the picked plug-in's file name, empty for none

    // The file the work files are named after: the table file for openMode 2,
    // the big file otherwise.
    const std::string &designatedFolder() const { return openMode == 2 ? tableFolder : archiveFolder; }
    const std::string &designatedName() const { return openMode == 2 ? tableName : archiveName; }

    std::string bigFile() const { return archiveFolder + archiveName; }
    std::string lbaList() const { return designatedFolder() + designatedName() + "-LBA.TXT"; }
    std::string recordFile() const { return designatedFolder() + designatedName() + ".vrn"; }
    std::string relinkList() const { return designatedFolder() + designatedName() + "-relink-LBA.TXT"; }
    std::string rebuiltArchive() const { return archiveFolder + "NEW-" + archiveName; }
    std::string memberFolder() const { return archiveFolder + "@" + archiveName; }
    bool sectorMode() const { return paddingUnit == 1; }
};

} // namespace quarry
