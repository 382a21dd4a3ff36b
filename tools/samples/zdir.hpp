// ZDIR/ZZDATA sets built in code: a directory of 24-byte entries and the
// numbered part files that hold the members, and a reader that takes a
// rebuilt set apart again.
#pragma once

#include "samples.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace quarry::samples {

struct PartMember {
    uint32_t part;
    Bytes data;
};

struct ZdirSet {
    Bytes directory;
    std::vector<Bytes> parts; // part file V is parts[V]
};

// One directory entry per member: the signature 33 AC 03 00 in entry 0's
// first word (0xD1D1D1D1 in the others), the part, the offset in sectors,
// 0xE0E0E0E0 + i, the size, 0xF0F0F0F0 + i. Every member lies in its part file
// from the next 2048-byte boundary on; `partCount` part files are made.
ZdirSet make_zdir(const std::vector<PartMember> &members, std::size_t partCount);

// Every member as the directory gives it, read from part(V).
std::vector<Bytes> parse_zdir(const Bytes &directory, const std::function<const Bytes &(uint32_t)> &part);

} // namespace quarry::samples
