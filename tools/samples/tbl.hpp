// PSP TBL.BIN/DAT.BIN pairs built in code, and a reader of a rebuilt pair.
#pragma once

#include "samples.hpp"

#include <set>
#include <vector>

namespace quarry::samples {

// A TBL.BIN table file and its DAT.BIN big file. The table: "GVF" 0x00, 144
// pattern bytes, then members.size() + emptySlots.size() slots of 8 bytes
// (offset, size): an empty slot (offset 0, a pattern size) at every slot
// number in `emptySlots`, the members in order in the others. The DAT.BIN
// begins with a 2048-byte block no slot names (an offset of 0 would mark an
// empty slot), then every member padded to 2048.
FilePair make_tbl_dat(const std::vector<Member> &members, const std::set<std::size_t> &emptySlots = {});

// Reads a TBL.BIN/DAT.BIN pair back: the bytes of every slot whose offset is
// not 0, in slot order, unnamed.
std::vector<Member> parse_tbl_dat(const FilePair &pair);

} // namespace quarry::samples
