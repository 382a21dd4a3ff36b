#include "file_io.hpp"
#include "copy.hpp"

#include <algorithm>
#include <cstring>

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

} // namespace quarry
