// The four operations of the host, run on its working state. Each reports
// through the observer exactly what the main window shows, and returns how it
// ended; none of them ends the process.
#pragma once

#include "file_io.hpp"
#include "host_state.hpp"
#include "observer.hpp"
#include "plugin_manager.hpp"
#include "result.hpp"

#include "quarry/frame/sectors.hpp"

namespace quarry {

struct OperationContext {
    HostState &state;
    const PluginManager &plugins;
    OperationObserver &observer;
};

// The plug-in writes the LBA list and the record file; the host sorts the
// record file's positions, takes paddingUnit and the list's field count.
OperationResult extract_lba(OperationContext &context);

// Every listed member is written to its own file in the member folder.
OperationResult extract_files(OperationContext &context);

// The rebuilt archive "NEW-" + archiveName: the leading part, then every
// member file padded to the alignment unit; and the relink list.
OperationResult rebuild_files(OperationContext &context);

// The other way to rebuild, for plug-ins that export Onkeepplaces: "NEW-" +
// archiveName is a copy of the big file in which every unchanged member
// keeps its place, a changed one is written back into its old slot when it
// fits and moves to a freed slot or the end otherwise; and the relink list.
OperationResult rebuild_files_keep_places(OperationContext &context);

// The plug-in writes the relink list into the rebuilt table; the host deletes
// the record file.
OperationResult rebuild_lba(OperationContext &context);

// For a run that starts after Extract LBA (the command line, a new window):
// paddingUnit from the plug-in and the field count from the LBA list, as
// Extract LBA would have left them.
OperationResult restore_list_state(OperationContext &context);

// The bytes a rebuilt member is aligned to: the padding unit, counted in
// 2048-byte sectors in sector mode; 0 (no alignment) for a unit of 0 or less.
inline uint64_t alignment_unit(int32_t paddingUnit, bool sectorMode)
{
    if (paddingUnit <= 0)
        return 0;
    return sectorMode ? uint64_t(paddingUnit) * kSectorSize : uint64_t(paddingUnit);
}

// The padding after a member of `size` bytes: up to the next multiple of `unit` (none for unit 0).
inline uint64_t padding_for(uint64_t size, uint64_t unit)
{
    if (unit == 0 || size % unit == 0)
        return 0;
    return unit - size % unit;
}

} // namespace quarry
