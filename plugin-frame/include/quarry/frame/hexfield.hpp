// The hexadecimal field reader of the work files: exactly eight characters,
// first most significant, digits 0-9 and letters A-F in either case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarry {

// The value of the eight characters at the start of `field`, or nothing when
// there are fewer than eight or one is not a hexadecimal digit.
std::optional<uint32_t> read_hex_field(std::string_view field);

// "0x" and `value` in upper-case hexadecimal digits, as the damaged-table
// messages name offsets and lengths: hex_text(2048) is "0x800".
std::string hex_text(uint64_t value);

} // namespace quarry
