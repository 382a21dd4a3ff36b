// 2048-byte sectors: the unit in which disc-based archives align members and
// in which some tables count positions and lengths.
#pragma once

#include <cstdint>

namespace quarry {

constexpr uint64_t kSectorSize = 2048;

// `value` rounded up to a multiple of `unit`; unchanged for a unit of 0.
constexpr uint64_t round_up(uint64_t value, uint64_t unit) { return unit == 0 ? value : (value + unit - 1) / unit * unit; }

// The number of whole sectors that hold `bytes` bytes: a partly filled last
// sector counts.
constexpr uint64_t sectors_for(uint64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize; }

} // namespace quarry
