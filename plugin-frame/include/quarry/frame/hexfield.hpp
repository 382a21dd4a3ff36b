// The hexadecimal field reader of the work files: exactly eight characters,
// first most significant, digits 0-9 and letters A-F in either case.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarry {

// The value of the eight characters at the start of `field`, or nothing when
// there are fewer than eight or one is not a hexadecimal digit.
std::optional<uint32_t> read_hex_field(std::string_view field);

} // namespace quarry
