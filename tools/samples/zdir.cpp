/*
 * Builds a ZDIR directory with its numbered part files, and reads the members back through a
 * callback that returns a part file by number.
 */
#include "zdir.hpp"

#include <stdexcept>

namespace quarry::samples {

ZdirSet make_zdir(const std::vector<PartMember> &members, std::size_t partCount)
{
    ZdirSet set;
    set.parts.resize(partCount);
    for (std::size_t i = 0; i < members.size(); ++i) {
        // at() throws when a member names a part at or past partCount.
        Bytes &part = set.parts.at(members[i].part);
        part.resize((part.size() + 2047) / 2048 * 2048, 0);
        const std::size_t at = 24 * i;
        const uint32_t n = static_cast<uint32_t>(i);
        put_le32_at(set.directory, at, i == 0 ? 0x0003AC33u : 0xD1D1D1D1u);
        put_le32_at(set.directory, at + 4, members[i].part);
        // Offsets count 2048-byte sectors: members of 100 and 50 bytes in part 0 get sectors 0 and
        // 1, and the part ends unpadded at 2098.
        put_le32_at(set.directory, at + 8, static_cast<uint32_t>(part.size() / 2048));
        put_le32_at(set.directory, at + 12, 0xE0E0E0E0u + n);
        put_le32_at(set.directory, at + 16, static_cast<uint32_t>(members[i].data.size()));
        put_le32_at(set.directory, at + 20, 0xF0F0F0F0u + n);
        part.insert(part.end(), members[i].data.begin(), members[i].data.end());
    }
    return set;
}

std::vector<Bytes> parse_zdir(const Bytes &directory, const std::function<const Bytes &(uint32_t)> &part)
{
    std::vector<Bytes> members;
    for (std::size_t at = 0; at + 24 <= directory.size(); at += 24) {
        const Bytes &data = part(le32_at(directory, at + 4));
        // Widened to 64 bits so that sector × 2048 + size cannot wrap before the bounds check; the
        // words at 0, 12 and 20 are not read.
        const uint64_t offset = uint64_t(le32_at(directory, at + 8)) * 2048, size = le32_at(directory, at + 16);
        if (offset + size > data.size())
            throw std::out_of_range("a member outside its part file");
        members.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(offset),
                             data.begin() + static_cast<std::ptrdiff_t>(offset + size));
    }
    return members;
}

} // namespace quarry::samples
