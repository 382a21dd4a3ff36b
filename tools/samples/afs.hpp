// AFS archives built in code: the PS2 layout (signed, counted, with an
// optional name directory) and the PSP layout (a bare sector table), and
// readers that take a rebuilt archive apart again.
#pragma once

#include "samples.hpp"

#include <cstdint>
#include <vector>

namespace quarry::samples {

// A PS2 AFS archive: "AFS\0", the entry count, the table of byte offsets and
// sizes, the directory pair, then the members from the next 2048 boundary on,
// each padded to 2048. With a directory, one 48-byte record per member (the
// name NUL-filled to 32 bytes, the size in bytes 44 to 47) follows the last
// member, padded to 2048; the directory pair holds its offset and 48 * N.
// Without one, the pair is zero and the file ends with the last member's padding.
Bytes make_ps2_afs(const std::vector<Member> &members, bool withDirectory);

struct Ps2Afs {
    std::vector<Member> members; // named from the directory when there is one
    uint32_t directoryOffset = 0;
    uint32_t directorySize = 0;
};

// Reads a PS2 AFS back: every entry's bytes, the header's directory pair and,
// when the pair is not zero, the names from the directory it points at.
Ps2Afs parse_ps2_afs(const Bytes &archive);

// A PSP AFS archive: the table of start sectors and lengths in sectors from
// offset 0, closed by a zero entry, then the members from the next 2048
// boundary on, each padded to whole sectors.
Bytes make_psp_afs(const std::vector<Member> &members);

// Reads a PSP AFS back: the whole sectors of every entry up to the closing
// entry, named File0000.wav, File0001.wav, …
std::vector<Member> parse_psp_afs(const Bytes &archive);

} // namespace quarry::samples
