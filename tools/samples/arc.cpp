/*
 * Builds the two ARC layouts in memory and reads them back. Both share one entry encoding: entries
 * writes the records and read_entries walks them. An entry's length depends only on its name,
 * never on the offset values. make_movie_arc relies on that to size the table before any member
 * has a place, while make_table_arc places the members first and appends the table once their
 * offsets are known.
 */
#include "arc.hpp"

#include <stdexcept>

namespace quarry::samples {

namespace {

constexpr std::size_t kSector = 2048;
constexpr std::size_t kEntryTail = 12;

// The entries of `members` with the given offsets; the 12 bytes after each
// name differ from entry to entry so that a reader that moves them shows.
Bytes entries(const std::vector<Member> &members, const std::vector<uint32_t> &offsets)
{
    Bytes table;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::size_t at = table.size();
        put_le32_at(table, at, offsets[i]);
        put_le32_at(table, at + 4, static_cast<uint32_t>(members[i].data.size()));
        table.insert(table.end(), members[i].name.begin(), members[i].name.end());
        table.push_back(0);
        // Entry 0's tail is 0xE0 to 0xEB, and entry 1's is 0xE3 to 0xEE.
        for (std::size_t k = 0; k < kEntryTail; ++k)
            table.push_back(static_cast<unsigned char>(0xE0 + i * 3 + k));
    }
    return table;
}

// Reads `count` entries from `at` on; every member must lie in `archive`.
std::vector<Member> read_entries(const Bytes &archive, std::size_t at, std::size_t end, uint32_t count)
{
    std::vector<Member> members;
    for (uint32_t i = 0; i < count; ++i) {
        // Each entry needs its 8 fixed bytes before the table's end; the name is then read only up
        // to end.
        if (at + 8 > end)
            throw std::out_of_range("ARC entry past the end of its table");
        const uint32_t offset = le32_at(archive, at);
        const uint32_t size = le32_at(archive, at + 4);
        Member m;
        for (at += 8; at < end && archive[at]; ++at)
            m.name += static_cast<char>(archive[at]);
        // Skips the NUL and the 12 tail bytes. A tail that runs past end is caught by the next
        // entry's check.
        at += 1 + kEntryTail;
        m.data = slice(archive, offset, size, "a member");
        members.push_back(std::move(m));
    }
    return members;
}

} // namespace

Bytes make_movie_arc(const std::vector<Member> &members)
{
    std::vector<uint32_t> offsets(members.size(), 0);
    // Measured with zero offsets, which is enough because an entry's size does not depend on them.
    const std::size_t tableSize = entries(members, offsets).size();
    // The first member goes at the 2048 boundary after the 24-byte header and the table; a 70-byte
    // table gives 94, so 2048. Each later offset adds the previous member's size rounded up to
    // 2048, matching the padding written below.
    std::size_t next = (24 + tableSize + kSector - 1) / kSector * kSector;
    for (std::size_t i = 0; i < members.size(); ++i) {
        offsets[i] = static_cast<uint32_t>(next);
        next += (members[i].data.size() + kSector - 1) / kSector * kSector;
    }
    Bytes archive(24, 0);
    put_le32_at(archive, 0, static_cast<uint32_t>(members.size()));
    // Header bytes 4 to 23 hold 0xA4 to 0xB7, which no reader interprets.
    for (std::size_t k = 4; k < 24; ++k)
        archive[k] = static_cast<unsigned char>(0xA0 + k);
    const Bytes table = entries(members, offsets);
    archive.insert(archive.end(), table.begin(), table.end());
    pad_to_sector(archive);
    for (const Member &m : members) {
        archive.insert(archive.end(), m.data.begin(), m.data.end());
        pad_to_sector(archive);
    }
    return archive;
}

std::vector<Member> parse_movie_arc(const Bytes &archive)
{
    // The table is bounded only by the file's end, since this layout stores no table size.
    return read_entries(archive, 24, archive.size(), le32_at(archive, 0));
}

Bytes make_table_arc(const std::vector<Member> &members)
{
    Bytes archive(16, 0);
    // Bytes 4 to 15 hold 0xB4 to 0xBF; offset 0 is filled in once the table's position is known.
    for (std::size_t k = 4; k < 16; ++k)
        archive[k] = static_cast<unsigned char>(0xB0 + k);
    std::vector<uint32_t> offsets;
    for (const Member &m : members) {
        offsets.push_back(static_cast<uint32_t>(archive.size()));
        // Members sit back to back with no padding, so the first starts at 16.
        archive.insert(archive.end(), m.data.begin(), m.data.end());
    }
    const std::size_t table = archive.size();
    // The table starts right after the last member.
    put_le32_at(archive, 0, static_cast<uint32_t>(table));
    put_le32_at(archive, table, static_cast<uint32_t>(members.size()));
    put_le32_at(archive, table + 4, 0x5AA5F00Fu);
    const Bytes list = entries(members, offsets);
    archive.insert(archive.end(), list.begin(), list.end());
    return archive;
}

TableArc parse_table_arc(const Bytes &archive)
{
    TableArc arc;
    arc.tableOffset = le32_at(archive, 0);
    // Entries start 8 bytes into the table, past the count and the uninterpreted word.
    arc.members = read_entries(archive, arc.tableOffset + 8, archive.size(), le32_at(archive, arc.tableOffset));
    return arc;
}

} // namespace quarry::samples
