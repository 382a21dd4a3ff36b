#include "copy.hpp"

#include "quarry/platform.h"

#include <algorithm>

namespace quarry {

bool copy_range(std::FILE *from, uint64_t offset, std::FILE *to, uint64_t length)
{
    return qz_copy_range(from, offset, to, length, nullptr, nullptr) == QZ_COPY_OK;
}

CopyEnd copy_range_end(std::FILE *from, uint64_t offset, std::FILE *to, uint64_t length)
{
    switch (qz_copy_range(from, offset, to, length, nullptr, nullptr)) {
    case QZ_COPY_OK:
        return CopyEnd::Copied;
    case QZ_COPY_WRITE_ERROR:
        return CopyEnd::DestinationFailed;
    default:
        return CopyEnd::SourceFailed;
    }
}

bool write_zeros(std::FILE *to, uint64_t length)
{
    static const char zeros[64 * 1024] = {};
    while (length > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(length, sizeof zeros));
        if (std::fwrite(zeros, 1, chunk, to) != chunk)
            return false;
        length -= chunk;
        qz_pump_messages();
    }
    return true;
}

} // namespace quarry
