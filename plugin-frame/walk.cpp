/*
 * Calls `entry` for each table entry from `start`, following the position each call reports until
 * one says it is last, and returns how many entries it visited; a position at or past the file's
 * end stops with a damaged-table error.
 */
#include "quarry/frame/walk.hpp"

#include "quarry/platform.h"

#include <string>

namespace quarry {

uint64_t walk_entries(InputFile &table, uint64_t start, std::string_view endMark,
                      const std::function<NextEntry(uint64_t position)> &entry)
{
    uint64_t count = 0;
    for (uint64_t position = start;;) {
        if (position >= table.size())
            stop_damaged_table(table.path(), "the table has no " + std::string(endMark) + " before the end of the file");
        const NextEntry next = entry(position);
        ++count;
        qz_pump_messages();
        if (next.last)
            return count;
        // A next position that does not move forward would loop forever, so it is treated as a
        // missing end mark.
        if (next.position <= position)
            stop_damaged_table(table.path(), "the table has no " + std::string(endMark) + " before the end of the file");
        position = next.position;
    }
}

} // namespace quarry
