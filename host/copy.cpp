#include "copy.hpp"

#include "quarry/platform.h"

#include <algorithm>

namespace quarry {

bool BlockCopier::copy(std::FILE *from, std::FILE *to, uint64_t length)
{
    while (length > 0) {
        std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(length, buffer_.size()));
        if (std::fread(buffer_.data(), 1, chunk, from) != chunk)
            return false;
        if (std::fwrite(buffer_.data(), 1, chunk, to) != chunk)
            return false;
        length -= chunk;
        qz_pump_messages();
    }
    return true;
}

bool BlockCopier::write_zeros(std::FILE *to, uint64_t length)
{
    std::fill(buffer_.begin(), buffer_.end(), 0);
    while (length > 0) {
        std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(length, buffer_.size()));
        if (std::fwrite(buffer_.data(), 1, chunk, to) != chunk)
            return false;
        length -= chunk;
    }
    return true;
}

} // namespace quarry
