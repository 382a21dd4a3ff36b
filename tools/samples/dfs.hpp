// Area51 DFS/000 pairs built in code, and a reader that takes a rebuilt pair
// apart again.
#pragma once

#include "samples.hpp"

#include <string>
#include <vector>

namespace quarry::samples {

// One member of a DFS pair: the three parts of its name (after the prefix
// common to all names) and its bytes.
struct DfsEntry {
    std::string first, second, third;
    Bytes data;
};

// A DFS table file and its .000 big file. The table: "SFDX", the entry count
// at 20, the entry table offset T at 36, the string table offset S at 44
// (the other header bytes a pattern), 24-byte entries from T (string offsets
// at 0, 4 and 12 relative to S, a pattern word at 8, the member offset and
// size at 16), then the string table: `prefix` at S, every distinct part once.
// With `pairBefore` the string table starts at 62200 and every entry's offset
// and size stand in the 8 bytes before it (T is 56, so entry 0's are in the
// header's last 8 bytes). The big file begins with a 2048-byte block no entry
// names, then every member padded to 2048.
FilePair make_dfs(const std::string &prefix, const std::vector<DfsEntry> &entries, bool pairBefore = false);

// Reads a DFS pair back: every entry's bytes, named prefix + the three parts
// as stored.
std::vector<Member> parse_dfs(const FilePair &pair);

} // namespace quarry::samples
