/*
 * Builds and reads PSP TBL.BIN/DAT.BIN pairs, in which an offset of 0 in a table slot marks the
 * slot empty.
 */
#include "tbl.hpp"

#include <algorithm>
#include <stdexcept>

namespace quarry::samples {

namespace {
constexpr std::size_t kFirstSlot = 148;
}

FilePair make_tbl_dat(const std::vector<Member> &members, const std::set<std::size_t> &emptySlots)
{
    FilePair pair;
    // The 2048-byte lead block keeps every member offset at 2048 or more, so no member is mistaken
    // for an empty slot.
    pair.big = pattern_bytes(2048, 98);
    pair.table = pattern_bytes(kFirstSlot, 42);
    // Copying four bytes takes the literal's NUL as the fourth byte.
    std::copy_n("GVF", 4, pair.table.begin());
    const std::size_t slots = members.size() + emptySlots.size();
    // i moves only on member slots: two members with empty slot {1} fill slot 0 at 2048, leave
    // slot 1 empty and fill slot 2.
    for (std::size_t slot = 0, i = 0; slot < slots; ++slot) {
        const std::size_t at = kFirstSlot + 8 * slot;
        if (emptySlots.count(slot)) {
            put_le32_at(pair.table, at, 0);
            put_le32_at(pair.table, at + 4, 0xE0E0E0E0u + static_cast<uint32_t>(slot));
            continue;
        }
        put_le32_at(pair.table, at, append_padded(pair.big, members[i].data, 2048));
        put_le32_at(pair.table, at + 4, static_cast<uint32_t>(members[i].data.size()));
        ++i;
    }
    return pair;
}

std::vector<Member> parse_tbl_dat(const FilePair &pair)
{
    const Bytes &table = pair.table;
    if (table.size() < kFirstSlot || !std::equal(table.begin(), table.begin() + 4, "GVF"))
        throw std::invalid_argument("not a TBL.BIN table file");
    std::vector<Member> members;
    for (std::size_t at = kFirstSlot; at + 8 <= table.size(); at += 8)
        if (uint32_t offset = le32_at(table, at))
            members.push_back({"", slice(pair.big, offset, le32_at(table, at + 4), "a member")});
    return members;
}

} // namespace quarry::samples
