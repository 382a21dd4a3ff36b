#include "file_io.hpp"
#include "copy.hpp"

#include "quarry/platform.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quarry {

const unsigned char *pad_block()
{
    static const unsigned char *block = [] {
        static unsigned char bytes[kPadBlockSize] = {0x0B, 0x03, 0x10, 0x06};
        std::memcpy(bytes + 4, "Quarry", 6);
        return bytes;
    }();
    return block;
}

bool write_padding(std::FILE *to, uint64_t length)
{
    // The pad block holds 2048 bytes; a longer padding goes on with zeros.
    const std::size_t fromBlock = static_cast<std::size_t>(std::min<uint64_t>(length, kPadBlockSize));
    return std::fwrite(pad_block(), 1, fromBlock, to) == fromBlock && write_zeros(to, length - fromBlock);
}

bool same_bytes(std::FILE *a, uint64_t offset, std::FILE *b, uint64_t length)
{
    thread_local std::vector<char> x(1 << 20), y(1 << 20);
    if (!seek_to(a, offset) || !seek_to(b, 0))
        return false;
    while (length > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(length, x.size()));
        if (std::fread(x.data(), 1, n, a) != n || std::fread(y.data(), 1, n, b) != n ||
            std::memcmp(x.data(), y.data(), n) != 0)
            return false;
        length -= n;
        qz_pump_messages();
    }
    return true;
}

} // namespace quarry
