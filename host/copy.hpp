// Copying bytes between files in large blocks, with a message pump step
// between blocks (the platform lets at most one through every few
// milliseconds).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace quarry {

class BlockCopier {
public:
    BlockCopier() : buffer_(kBlock) {}
    // Copies `length` bytes from `from` (at its current position) to `to`.
    // False when a read comes up short or a write fails.
    bool copy(std::FILE *from, std::FILE *to, uint64_t length);
    // Writes `length` zero bytes.
    bool write_zeros(std::FILE *to, uint64_t length);

private:
    static constexpr std::size_t kBlock = 1 << 20;
    std::vector<char> buffer_;
};

} // namespace quarry
