/*
 * Builds a DFS file pair in memory, a table file and a data file, and reads such a pair back into
 * members. The table file holds a 48-byte header, 24-byte entries with three string offsets, and
 * then a block of NUL-ended strings that are shared where they repeat. The data file holds the
 * members after a 2048-byte lead-in. Each entry's data offset and size sit in one of two places,
 * chosen by pairBefore, and the parser tells the two layouts apart by the string block starting at
 * 62200.
 */
#include "dfs.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace quarry::samples {

namespace {
constexpr std::size_t kHeader = 48;
constexpr std::size_t kEntry = 24;
constexpr std::size_t kPairBeforeStrings = 62200;

std::size_t pair_position(std::size_t entries, std::size_t i, bool pairBefore)
{
    // With pairBefore, the pair is the 8 bytes just before entry i, which for i > 0 are the last 8
    // bytes of entry i - 1 (entries at 56 and 80, pairs at 48 and 72). Otherwise it is bytes 16 to
    // 23 of the entry itself (64 for the first entry at 48).
    return pairBefore ? entries + kEntry * i - 8 : entries + kEntry * i + 16;
}
} // namespace

FilePair make_dfs(const std::string &prefix, const std::vector<DfsEntry> &entries, bool pairBefore)
{
    FilePair pair;
    pair.big = pattern_bytes(2048, 99);
    const std::size_t tableAt = pairBefore ? kHeader + 8 : kHeader;
    Bytes &table = pair.table;
    // The pattern bytes stay in the header fields not written below and in entry bytes 8 to 11.
    table = pattern_bytes(tableAt + kEntry * entries.size(), 41);
    std::copy_n("SFDX", 4, table.begin());
    put_le32_at(table, 20, static_cast<uint32_t>(entries.size()));
    put_le32_at(table, 36, static_cast<uint32_t>(tableAt));

    Bytes strings;
    std::map<std::string, uint32_t> placed;
    auto place = [&](const std::string &text) {
        // A repeated string reuses its first offset. The prefix is placed first, so it sits at
        // offset 0 of the string block, where the parser looks for it.
        auto [it, added] = placed.emplace(text, static_cast<uint32_t>(strings.size()));
        if (added) {
            strings.insert(strings.end(), text.begin(), text.end());
            strings.push_back(0);
        }
        return it->second;
    };
    place(prefix);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DfsEntry &e = entries[i];
        const std::size_t at = tableAt + kEntry * i;
        put_le32_at(table, at, place(e.first));
        put_le32_at(table, at + 4, place(e.second));
        put_le32_at(table, at + 12, place(e.third));
        const std::size_t position = pair_position(tableAt, i, pairBefore);
        // The member's offset in the data file is the value returned by append_padded.
        put_le32_at(table, position, append_padded(pair.big, e.data, 2048));
        put_le32_at(table, position + 4, static_cast<uint32_t>(e.data.size()));
    }
    if (pairBefore) {
        if (table.size() > kPairBeforeStrings)
            throw std::invalid_argument("too many DFS entries for a string table at 62200");
        // Zero-filling to 62200 is what marks this layout for the parser.
        table.resize(kPairBeforeStrings, 0);
    }
    put_le32_at(table, 44, static_cast<uint32_t>(table.size()));
    table.insert(table.end(), strings.begin(), strings.end());
    return pair;
}

std::vector<Member> parse_dfs(const FilePair &pair)
{
    const Bytes &table = pair.table;
    if (table.size() < kHeader || !std::equal(table.begin(), table.begin() + 4, "SFDX"))
        throw std::invalid_argument("not a DFS table file");
    const std::size_t count = le32_at(table, 20), tableAt = le32_at(table, 36), strings = le32_at(table, 44);
    const bool pairBefore = strings == kPairBeforeStrings;
    // Every name is the prefix followed by the entry's three strings.
    const std::string prefix = c_string_at(table, strings);
    std::vector<Member> members;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = tableAt + kEntry * i;
        const std::size_t position = pair_position(tableAt, i, pairBefore);
        members.push_back({prefix + c_string_at(table, strings + le32_at(table, at)) +
                               c_string_at(table, strings + le32_at(table, at + 4)) +
                               c_string_at(table, strings + le32_at(table, at + 12)),
                           slice(pair.big, le32_at(table, position), le32_at(table, position + 4), "a member")});
    }
    return members;
}

} // namespace quarry::samples
