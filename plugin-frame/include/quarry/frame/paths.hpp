// The four path texts a plug-in receives and the work-file paths composed
// from them. Every path is the plain concatenation of a folder text (which
// ends with the folder separator) and a name.
#pragma once

#include "quarry/plugin.h"

#include <string>

namespace quarry {

struct PluginPaths {
    std::string archiveFolder, archiveName, tableFolder, tableName;
    // 1 and 3: work files are named after the big file; 2: after the table file.
    int openMode = 1;

    PluginPaths(const char *archiveFolder, const char *archiveName, const char *tableFolder, const char *tableName,
                int openMode);

    // Whether the plug-in reads a table file beside the big file.
    static bool has_table_file(int openMode)
    {
        return openMode == QUARRY_OPEN_TABLE_NAMED || openMode == QUARRY_OPEN_BIG_NAMED;
    }
    bool tableNamed() const { return openMode == QUARRY_OPEN_TABLE_NAMED; }
    const std::string &designatedFolder() const { return tableNamed() ? tableFolder : archiveFolder; }
    const std::string &designatedName() const { return tableNamed() ? tableName : archiveName; }

    std::string bigFile() const { return archiveFolder + archiveName; }
    std::string tableFile() const { return tableFolder + tableName; }
    std::string lbaList() const { return designatedFolder() + designatedName() + "-LBA.TXT"; }
    std::string recordFile() const { return designatedFolder() + designatedName() + ".vrn"; }
    std::string relinkList() const { return designatedFolder() + designatedName() + "-relink-LBA.TXT"; }
    std::string rebuiltArchive() const { return archiveFolder + "NEW-" + archiveName; }
    std::string rebuiltTable() const { return tableFolder + "NEW-" + tableName; }
    // The table copy of the formats that append their table to the rebuilt
    // archive: Extract LBA writes it, Rebuild LBA patches, appends and deletes it.
    std::string tableCopy() const { return archiveFolder + archiveName + "-fat"; }
    // A file of the plug-in's own in the archive folder ("filelist.txt").
    std::string inArchiveFolder(const char *name) const { return archiveFolder + name; }
};

} // namespace quarry
