// Xbox ARC archives built in code, in their two layouts, and readers that
// take a rebuilt archive apart again. Both keep the member names inline in
// variable-length entries: member offset, member size, the name ended by a
// NUL, then 12 bytes the readers do not interpret.
#pragma once

#include "samples.hpp"

#include <cstdint>
#include <vector>

namespace quarry::samples {

// The movie layout: the entry count at 0, 20 header bytes, the entries from
// 24 on, then the members from the next 2048 boundary on, each padded to 2048.
Bytes make_movie_arc(const std::vector<Member> &members);
std::vector<Member> parse_movie_arc(const Bytes &archive);

// The layout with the table at the end: the table offset T at 0, 12 header
// bytes, the members end to end from 16 on, then the table up to the end of
// the file (the entry count, a word not interpreted, the entries from table
// offset 8 on).
Bytes make_table_arc(const std::vector<Member> &members);
struct TableArc {
    std::vector<Member> members;
    uint32_t tableOffset = 0;
};
TableArc parse_table_arc(const Bytes &archive);

} // namespace quarry::samples
