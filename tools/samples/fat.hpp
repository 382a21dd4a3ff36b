// PS2 FAT/BIG sound archive pairs built in code, and a reader that walks a
// rebuilt .FAT the way the format says.
#pragma once

#include "samples.hpp"

#include <vector>

namespace quarry::samples {

// A .FAT table file and its .BIG big file. Entries from offset 0: the entry's
// own start (the end-test word), the member offset and size, a pattern word,
// the name field length F (the name, its NUL and 1 to 4 filler bytes), then
// the name field. The .BIG holds the members from 0 on, each padded to 16.
FilePair make_fat_big(const std::vector<Member> &members);

// Reads a FAT/BIG pair back: from offset 0, entry after entry until the one
// whose end-test word + F + 20 is the table's length; names as stored.
std::vector<Member> parse_fat_big(const FilePair &pair);

} // namespace quarry::samples
