/*
 * Builds AFS archives in memory from named members and reads them back into members. It covers the
 * PS2 layout, with byte offsets and an optional name directory, and the PSP layout, with a sector
 * table. Each writer lays down a zeroed header table and pads it to a 2048 boundary. It then
 * records each entry's position just before appending that member, since the current archive size
 * is that position. The readers rebuild members from the tables alone, so a PSP member comes back
 * with its sector padding.
 */
#include "afs.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace quarry::samples {

namespace {

constexpr std::size_t kSector = 2048;
constexpr std::size_t kRecord = 48;
constexpr std::size_t kRecordName = 32;

} // namespace

Bytes make_ps2_afs(const std::vector<Member> &members, bool withDirectory)
{
    const std::size_t count = members.size();
    // Offset of the directory pair, which follows the count and the N offset/size pairs. With two
    // members it is 24, so the header is 32 bytes before padding.
    const std::size_t pair = 8 + 8 * count;
    Bytes archive(pair + 8, 0);
    // Four bytes are copied so the signature's terminating NUL lands at offset 3.
    std::copy_n("AFS", 4, archive.begin());
    put_le32_at(archive, 4, static_cast<uint32_t>(count));
    pad_to_sector(archive);
    for (std::size_t i = 0; i < count; ++i) {
        put_le32_at(archive, 8 + 8 * i, static_cast<uint32_t>(archive.size()));
        put_le32_at(archive, 12 + 8 * i, static_cast<uint32_t>(members[i].data.size()));
        archive.insert(archive.end(), members[i].data.begin(), members[i].data.end());
        pad_to_sector(archive);
    }
    if (withDirectory) {
        const std::size_t directory = archive.size();
        put_le32_at(archive, pair, static_cast<uint32_t>(directory));
        put_le32_at(archive, pair + 4, static_cast<uint32_t>(kRecord * count));
        // Records start zeroed, which NUL-fills the names and bytes 32 to 43. For example, members
        // of 100 and 3000 bytes sit at 2048 and 4096, the second padded to 8192, so the directory
        // lands at 8192 with size 96.
        archive.resize(directory + kRecord * count, 0);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string &name = members[i].name;
            if (name.size() > kRecordName)
                throw std::invalid_argument("an AFS directory name holds at most 32 bytes: " + name);
            std::copy(name.begin(), name.end(), archive.begin() + static_cast<std::ptrdiff_t>(directory + kRecord * i));
            put_le32_at(archive, directory + kRecord * i + 44, static_cast<uint32_t>(members[i].data.size()));
        }
        pad_to_sector(archive);
    }
    return archive;
}

Ps2Afs parse_ps2_afs(const Bytes &archive)
{
    if (archive.size() < 8 || !std::equal(archive.begin(), archive.begin() + 3, "AFS"))
        throw std::invalid_argument("not a PS2 AFS archive");
    Ps2Afs afs;
    const std::size_t count = le32_at(archive, 4);
    // The directory pair sits right after the N entry pairs. A zero offset means no names are
    // read, and the members stay unnamed.
    afs.directoryOffset = le32_at(archive, 8 + 8 * count);
    afs.directorySize = le32_at(archive, 12 + 8 * count);
    for (std::size_t i = 0; i < count; ++i) {
        Member m;
        m.data = slice(archive, le32_at(archive, 8 + 8 * i), le32_at(archive, 12 + 8 * i), "a member");
        if (afs.directoryOffset != 0) {
            Bytes record = slice(archive, afs.directoryOffset + kRecord * i, kRecordName, "a directory record");
            // The name ends at the first NUL, or takes all 32 bytes.
            m.name.assign(record.begin(), std::find(record.begin(), record.end(), 0));
        }
        afs.members.push_back(std::move(m));
    }
    return afs;
}

Bytes make_psp_afs(const std::vector<Member> &members)
{
    const std::size_t count = members.size();
    // The table has one more entry than there are members, so it ends with a zero start.
    Bytes archive(8 * (count + 1), 0);
    pad_to_sector(archive);
    for (std::size_t i = 0; i < count; ++i) {
        put_le32_at(archive, 8 * i, static_cast<uint32_t>(archive.size() / kSector));
        // Lengths count whole sectors, rounded up: 3000 bytes give 2.
        put_le32_at(archive, 8 * i + 4, static_cast<uint32_t>((members[i].data.size() + kSector - 1) / kSector));
        archive.insert(archive.end(), members[i].data.begin(), members[i].data.end());
        pad_to_sector(archive);
    }
    return archive;
}

std::vector<Member> parse_psp_afs(const Bytes &archive)
{
    std::vector<Member> members;
    for (std::size_t i = 0;; ++i) {
        const uint32_t start = le32_at(archive, 8 * i);
        // The table always comes before any member, so a member's start sector is never 0; a zero
        // start can only be the closing entry.
        if (start == 0)
            return members;
        char name[32];
        std::snprintf(name, sizeof name, "File%04zu.wav", i);
        const std::size_t length = le32_at(archive, 8 * i + 4);
        // Whole sectors are taken, so each member comes back with its padding; entry 3 is named
        // File0003.wav.
        members.push_back({name, slice(archive, start * kSector, length * kSector, "a member")});
    }
}

} // namespace quarry::samples
