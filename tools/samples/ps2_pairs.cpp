/*
 * Builds and reads three two-file archive layouts that share one big file, made by lay_out, in
 * which every member starts on a 2048-byte boundary. The make_ functions differ only in the table
 * they write. Each parse_ function reads just its own table and cuts the members out of the big
 * file with slice.
 */
#include "ps2_pairs.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace quarry::samples {

namespace {

constexpr std::size_t kSector = 2048;

// The big file: every member from the next 2048 boundary on. Returns the offsets.
std::vector<uint32_t> lay_out(const std::vector<Member> &members, Bytes &big)
{
    std::vector<uint32_t> offsets;
    for (const Member &m : members) {
        // Aligning before each member, and again after the last, gives members of 10 and 3000
        // bytes the offsets 0 and 2048 and a big file of 6144 bytes; an empty member gets the
        // offset of the member after it.
        big.resize((big.size() + kSector - 1) / kSector * kSector, 0);
        offsets.push_back(static_cast<uint32_t>(big.size()));
        big.insert(big.end(), m.data.begin(), m.data.end());
    }
    big.resize((big.size() + kSector - 1) / kSector * kSector, 0);
    return offsets;
}


// Reads up to the NUL and throws when the table or limit ends first, so a name cannot run into the
// end mark or the next field.
std::string name_at(const Bytes &table, std::size_t at, std::size_t limit)
{
    std::string name;
    for (; at < table.size() && at < limit && table[at]; ++at)
        name += static_cast<char>(table[at]);
    if (at >= table.size() || at >= limit)
        throw std::out_of_range("a name without its NUL");
    return name;
}

} // namespace

FilePair make_hed_wad(const std::vector<Member> &members, std::size_t filler)
{
    FilePair pair;
    const std::vector<uint32_t> offsets = lay_out(members, pair.big);
    for (std::size_t i = 0; i < members.size(); ++i) {
        put_le32_at(pair.table, pair.table.size(), offsets[i]);
        put_le32_at(pair.table, pair.table.size(), static_cast<uint32_t>(members[i].data.size()));
        pair.table.insert(pair.table.end(), members[i].name.begin(), members[i].name.end());
        // The NUL and filler zero bytes close the entry: name "A" with filler 3 gives 8 + 1 + 1 +
        // 3 = 13 bytes, the same step parse_hed_wad takes.
        pair.table.resize(pair.table.size() + 1 + filler, 0);
    }
    put_le32_at(pair.table, pair.table.size(), 0xFFFFFFFF);
    return pair;
}

std::vector<Member> parse_hed_wad(const FilePair &pair, std::size_t filler)
{
    std::vector<Member> members;
    if (pair.table.size() < 4 || le32_at(pair.table, pair.table.size() - 4) != 0xFFFFFFFF)
        throw std::invalid_argument("a HED without its end mark");
    const std::size_t end = pair.table.size() - 4;
    for (std::size_t at = 0; at < end;) {
        Member m;
        const uint32_t offset = le32_at(pair.table, at), size = le32_at(pair.table, at + 4);
        m.name = name_at(pair.table, at + 8, end);
        m.data = slice(pair.big, offset, size, "a member");
        // The step must use the filler the table was built with, or the next entry is read from
        // the wrong byte.
        at += 8 + m.name.size() + 1 + filler;
        members.push_back(std::move(m));
    }
    return members;
}

FilePair make_dir_wad(const std::vector<Member> &members)
{
    FilePair pair;
    const std::vector<uint32_t> offsets = lay_out(members, pair.big);
    put_le32_at(pair.table, 0, static_cast<uint32_t>(members.size()));
    for (std::size_t at = 4; at < 16; ++at)
        pair.table.push_back(static_cast<unsigned char>(0xE0 + at));
    for (std::size_t i = 0; i < members.size(); ++i) {
        put_le32_at(pair.table, pair.table.size(), offsets[i]);
        put_le32_at(pair.table, pair.table.size(), static_cast<uint32_t>(members[i].data.size()));
        put_le32_at(pair.table, pair.table.size(), 0xD1D0000u + static_cast<uint32_t>(i));
    }
    return pair;
}

std::vector<Member> parse_dir_wad(const FilePair &pair)
{
    std::vector<Member> members;
    const uint32_t count = le32_at(pair.table, 0);
    for (uint32_t i = 0; i < count; ++i) {
        char name[32];
        // The table holds no names, so each member is named from its index (file0000.dat,
        // file0001.dat, …), and the word at entry + 8 is never read.
        std::snprintf(name, sizeof name, "file%04u.dat", i);
        const std::size_t at = 16 + 12 * static_cast<std::size_t>(i);
        members.push_back({name, slice(pair.big, le32_at(pair.table, at), le32_at(pair.table, at + 4), "a member")});
    }
    return members;
}

FilePair make_hed_dat(const std::vector<Member> &members, const std::vector<uint32_t> &useWords)
{
    FilePair pair;
    const std::vector<uint32_t> offsets = lay_out(members, pair.big);
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].name.size() > 32)
            throw std::invalid_argument("a HED/DAT name holds at most 32 bytes: " + members[i].name);
        const std::size_t at = 44 * i;
        put_le32_at(pair.table, at, offsets[i]);
        put_le32_at(pair.table, at + 4, static_cast<uint32_t>(members[i].data.size()));
        // Grows the entry to 40 zero bytes, so the name field from at + 8 is NUL-filled before the
        // name is copied in.
        pair.table.resize(at + 40, 0);
        std::copy(members[i].name.begin(), members[i].name.end(), pair.table.begin() + at + 8);
        put_le32_at(pair.table, at + 40, i < useWords.size() ? useWords[i] : 1);
    }
    return pair;
}

std::vector<Member> parse_hed_dat(const FilePair &pair)
{
    std::vector<Member> members;
    for (std::size_t at = 0; at + 44 <= pair.table.size(); at += 44) {
        // A use word of 0 drops the entry, and a trailing partial entry shorter than 44 bytes is
        // never read.
        if (le32_at(pair.table, at + 40) == 0)
            continue;
        Member m;
        m.name = name_at(pair.table, at + 8, at + 40);
        m.data = slice(pair.big, le32_at(pair.table, at), le32_at(pair.table, at + 4), "a member");
        members.push_back(std::move(m));
    }
    return members;
}

} // namespace quarry::samples
