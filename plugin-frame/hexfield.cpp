#include "quarry/frame/hexfield.hpp"

#include <cstdio>

namespace quarry {

std::optional<uint32_t> read_hex_field(std::string_view field)
{
    if (field.size() < 8)
        return std::nullopt;
    uint32_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        char c = field[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else
            return std::nullopt;
        value = (value << 4) | digit;
    }
    return value;
}

std::string hex_text(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

} // namespace quarry
