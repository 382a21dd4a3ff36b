// Tables without an entry count: entries follow one another, and each one
// tells where the next begins or that it is the last.
#pragma once

#include "quarry/frame/files.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

namespace quarry {

// What an entry says about the one after it.
struct NextEntry {
    bool last = true;
    uint64_t position = 0; // the next entry's start, when not last

    static NextEntry end() { return {}; }
    static NextEntry at(uint64_t position) { return {false, position}; }
};

// Calls `entry` with the start of the entry at `start` and of every entry
// after it, with a message pump step per entry, until one says it is the
// last. The walk is bounded by the file: a next entry that does not begin
// after the current one, or begins at or past the end of the file, stops
// with the damaged-table message "the table has no <endMark> before the end
// of the file". Returns the number of entries walked.
uint64_t walk_entries(InputFile &table, uint64_t start, std::string_view endMark,
                      const std::function<NextEntry(uint64_t position)> &entry);

} // namespace quarry
