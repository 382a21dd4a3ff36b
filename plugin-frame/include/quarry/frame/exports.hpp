// The small exports every plug-in has, generated from one description, and
// the two table entry points routed to the plug-in's own functions.
#pragma once

#include "quarry/plugin.h"
#include "quarry/frame/paths.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace quarry {

// A filter text: every item followed by the separator byte 0x01, and the pair
// "All files (*.*)", "*.*" at the end.
std::string filter_text(std::initializer_list<const char *> items);

struct PluginInfo {
    std::string openFilter;  // OnOpen1
    std::string tableFilter; // OnOpen2, for openMode 2 and 3
    int32_t paddingUnit;
    int32_t openMode;
    const char *description; // Onfileid
};

} // namespace quarry

// Defines EXTRACTLBA, REBUILDLBA, OnOpen1, Onpadding, Onopencheck and Onfileid
// from `info` (a quarry::PluginInfo) and the plug-in's two functions
// void extract(const quarry::PluginPaths &), void rebuild(const quarry::PluginPaths &).
#define QUARRY_DEFINE_PLUGIN(info, extract, rebuild)                                                             \
    extern "C" QUARRY_EXPORT void QUARRY_CALL EXTRACTLBA(const char *archiveFolder, const char *archiveName,      \
                                                         const char *tableFolder, const char *tableName)          \
    {                                                                                                             \
        extract(quarry::PluginPaths(archiveFolder, archiveName, tableFolder, tableName, (info).openMode));        \
    }                                                                                                             \
    extern "C" QUARRY_EXPORT void QUARRY_CALL REBUILDLBA(const char *archiveFolder, const char *archiveName,      \
                                                         const char *tableFolder, const char *tableName)          \
    {                                                                                                             \
        rebuild(quarry::PluginPaths(archiveFolder, archiveName, tableFolder, tableName, (info).openMode));        \
    }                                                                                                             \
    extern "C" QUARRY_EXPORT char *QUARRY_CALL OnOpen1(const char *) { return qz_string_new((info).openFilter.c_str()); } \
    extern "C" QUARRY_EXPORT char *QUARRY_CALL Onfileid(const char *) { return qz_string_new((info).description); } \
    extern "C" QUARRY_EXPORT int32_t QUARRY_CALL Onpadding(int32_t) { return (info).paddingUnit; }                \
    extern "C" QUARRY_EXPORT int32_t QUARRY_CALL Onopencheck(int32_t) { return (info).openMode; }

// Adds OnOpen2 for the plug-ins whose format has a table file.
#define QUARRY_DEFINE_TABLE_FILTER(info)                                                                         \
    extern "C" QUARRY_EXPORT char *QUARRY_CALL OnOpen2(const char *) { return qz_string_new((info).tableFilter.c_str()); }

// Adds Onkeepplaces for the plug-ins whose table stores every member's offset
// and size independently, so that the host may keep unchanged members in place.
#define QUARRY_DEFINE_KEEP_PLACES()                                                                              \
    extern "C" QUARRY_EXPORT int32_t QUARRY_CALL Onkeepplaces(int32_t) { return QUARRY_KEEP_PLACES; }

// Adds Onkeepplaces for the plug-ins whose table stores only where each member
// begins: the host writes a changed member back into its own slot or refuses.
#define QUARRY_DEFINE_KEEP_PLACES_IN_SLOT()                                                                      \
    extern "C" QUARRY_EXPORT int32_t QUARRY_CALL Onkeepplaces(int32_t) { return QUARRY_KEEP_PLACES_IN_SLOT; }
