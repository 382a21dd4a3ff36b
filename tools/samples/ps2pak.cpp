/*
 * Writes and reads PS2 PAK archives, whose table sits in a pattern-filled header and whose members
 * follow a sector-aligned data base. make_ps2_pak pads the header first, because entry offsets
 * count from that base. parse_ps2_pak adds the base back to each offset.
 */
#include "ps2pak.hpp"

#include <algorithm>
#include <stdexcept>

namespace quarry::samples {

Bytes make_ps2_pak(const std::vector<Member> &members)
{
    const std::size_t count = members.size();
    // Only the 16 bits at 76 and 77 hold the count.
    if (count > 0xFFFF)
        throw std::invalid_argument("a PS2 PAK counts at most 65535 entries");
    Bytes archive = pattern_bytes(784 + 16 * count, 77);
    const Bytes signature = {0xFF, 0xFF, 0, 0};
    std::copy(signature.begin(), signature.end(), archive.begin() + 60);
    archive[76] = static_cast<unsigned char>(count);
    archive[77] = static_cast<unsigned char>(count >> 8);
    // Three members need 784 + 48 = 832 table bytes, which pad to a base of 2048, so the first
    // entry's offset is 0.
    pad_to_sector(archive);
    const std::size_t base = archive.size();
    put_le32_at(archive, 28, static_cast<uint32_t>(base));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 784 + 16 * i;
        put_le32_at(archive, entry, static_cast<uint32_t>(archive.size() - base));
        put_le32_at(archive, entry + 4, static_cast<uint32_t>(members[i].data.size()));
        archive.insert(archive.end(), members[i].data.begin(), members[i].data.end());
        pad_to_sector(archive);
    }
    return archive;
}

Bytes with_internal_name(const std::string &name, std::size_t size, uint32_t seed)
{
    // Grows the buffer to fit the name and its NUL from byte 32, so name "AB" with size 10 still
    // gives 35 bytes.
    Bytes bytes = pattern_bytes(std::max(size, 32 + name.size() + 1), seed);
    std::copy(name.begin(), name.end(), bytes.begin() + 32);
    bytes[32 + name.size()] = 0;
    return bytes;
}

Ps2Pak parse_ps2_pak(const Bytes &archive)
{
    if (archive.size() < 784 || le32_at(archive, 60) != 0xFFFF)
        throw std::invalid_argument("not a PS2 PAK archive");
    Ps2Pak pak;
    pak.dataBase = le32_at(archive, 28);
    const std::size_t count = archive[76] | (archive[77] << 8);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = std::size_t{pak.dataBase} + le32_at(archive, 784 + 16 * i);
        pak.members.push_back(slice(archive, offset, le32_at(archive, 788 + 16 * i), "a member"));
    }
    return pak;
}

} // namespace quarry::samples
