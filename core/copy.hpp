// Copying bytes between files: inside the kernel where the platform can, else
// in large blocks, with a message pump step between blocks (the platform lets
// at most one through every few milliseconds).
#pragma once

#include <cstdint>
#include <cstdio>

namespace quarry {

// Copies `length` bytes of `from`, starting at `offset`, to `to` at its
// current position, and leaves `to` after them. False when the source ends
// early or a read or write fails.
bool copy_range(std::FILE *from, uint64_t offset, std::FILE *to, uint64_t length);

// How a copy_range ended: Copied, or which side failed, so the message can
// name the file that refused (a full disk is the destination's fault, not
// the source's).
enum class CopyEnd { Copied, SourceFailed, DestinationFailed };
CopyEnd copy_range_end(std::FILE *from, uint64_t offset, std::FILE *to, uint64_t length);

// Writes `length` zero bytes.
bool write_zeros(std::FILE *to, uint64_t length);

} // namespace quarry
