// PS2 PAK archives with typed members built in code, and a reader that takes
// a rebuilt one apart again.
#pragma once

#include "samples.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quarry::samples {

// A PS2 PAK: the data base B at 28, FF FF 00 00 at 60, the entry count
// (16-bit) at 76, one 16-byte entry per member from 784 (offset from B, size,
// 8 bytes of pattern); B is the next 2048 boundary after the table, the
// members follow from B on, each padded to 2048. The other header bytes hold
// a pattern.
Bytes make_ps2_pak(const std::vector<Member> &members);

// `size` bytes of pattern holding `name` and its NUL 32 bytes in, as the
// members of a "D" archive carry their names.
Bytes with_internal_name(const std::string &name, std::size_t size, uint32_t seed);

struct Ps2Pak {
    uint32_t dataBase = 0;
    std::vector<Bytes> members;
};
Ps2Pak parse_ps2_pak(const Bytes &archive);

} // namespace quarry::samples
