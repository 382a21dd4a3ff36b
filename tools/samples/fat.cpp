#include "fat.hpp"

#include <algorithm>
#include <stdexcept>

namespace quarry::samples {

namespace {
constexpr std::size_t kNameField = 20;
}

FilePair make_fat_big(const std::vector<Member> &members)
{
    FilePair pair;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member &m = members[i];
        const std::size_t entry = pair.table.size();
        const std::size_t field = (m.name.size() + 1 + 4) / 4 * 4; // the name, its NUL, filler to a multiple of 4
        put_le32_at(pair.table, entry, static_cast<uint32_t>(entry));
        put_le32_at(pair.table, entry + 4, append_padded(pair.big, m.data, 16));
        put_le32_at(pair.table, entry + 8, static_cast<uint32_t>(m.data.size()));
        put_le32_at(pair.table, entry + 12, 0x5A000000u + static_cast<uint32_t>(i));
        put_le32_at(pair.table, entry + 16, static_cast<uint32_t>(field));
        Bytes name(field, 0xEE);
        std::copy(m.name.begin(), m.name.end(), name.begin());
        name[m.name.size()] = 0;
        pair.table.insert(pair.table.end(), name.begin(), name.end());
    }
    return pair;
}

std::vector<Member> parse_fat_big(const FilePair &pair)
{
    std::vector<Member> members;
    const Bytes &table = pair.table;
    for (std::size_t entry = 0;;) {
        if (entry + kNameField > table.size())
            throw std::out_of_range("the .FAT ends without its last entry");
        const std::size_t field = le32_at(table, entry + 16);
        members.push_back({c_string_at(table, entry + kNameField),
                           slice_of(pair.big, le32_at(table, entry + 4), le32_at(table, entry + 8))});
        if (le32_at(table, entry) + field + kNameField == table.size())
            return members;
        entry += kNameField + field;
    }
}

} // namespace quarry::samples
