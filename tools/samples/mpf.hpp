// MPF/MUS music pairs built in code, and a reader that takes a rebuilt pair
// apart again.
#pragma once

#include "samples.hpp"

#include <cstdint>
#include <vector>

namespace quarry::samples {

// An .MPF table file: "xDFP", the table start `tableStart` at 52 and the
// table end at 56, then one 8-byte entry per start (the start in 128-byte
// units and the word 0xC0DE0000 + i) from `tableStart` on. `tableStart` must
// be at least 60.
Bytes make_mpf(const std::vector<uint32_t> &starts, uint32_t tableStart = 0x40);

// An .MUS holding `streams` one after the other, each starting on a 128-byte
// boundary (padded with zeros), and the .MPF that points at them.
struct MusicPair {
    Bytes mus, mpf;
};
MusicPair make_music_pair(const std::vector<Bytes> &streams);

// The streams of a pair as its table gives them: from each start to the next
// start, the last one to the end of the .MUS.
std::vector<Bytes> parse_music_pair(const Bytes &mus, const Bytes &mpf);

} // namespace quarry::samples
