// Sound archives built in code: PS2 VAG sound banks ("STREAMS" header, 40-byte
// entries) and RWS audio streams (offsets counted from a data start), and
// readers that take a rebuilt one apart again.
#pragma once

#include "samples.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quarry::samples {

// A VAG sound bank: data start 2048 at 24, data length at 28, "STREAMS" at 32,
// the entry count at 64, one 40-byte entry per member from 264 (size, 16 bytes
// of pattern, offset, 16 bytes of pattern), the members from the next 2048
// boundary on, each padded to 2048.
Bytes make_vag_bank(const std::vector<Member> &members);

struct VagBank {
    uint32_t dataStart = 0, dataLength = 0; // the header words at 24 and 28
    std::vector<Member> members;            // named file0000.WAV, file0001.WAV, …
};
VagBank parse_vag_bank(const Bytes &bank);

// An RWS stream: 0D 08 00 00, the chunk size (length - 12) at 4, the entry
// count at 56, the data start at 80, the stream name at 104 (at most 23
// bytes), one 32-byte entry per member from 128 (16 bytes of pattern, size,
// offset from the data start, 8 bytes of pattern), the data chunk size
// (length - 2048) at 2040, the members from the data start (2048, or the next
// 2048 boundary after the table) on, each padded to 2048.
Bytes make_rws(const std::string &streamName, const std::vector<Member> &members);

struct Rws {
    uint32_t chunkSize = 0, dataChunkSize = 0, dataStart = 0; // the words at 4, 2040 and 80
    std::string streamName;
    std::vector<Member> members; // named <stream name>_0000.vag, …
};
Rws parse_rws(const Bytes &rws);

} // namespace quarry::samples
