#include "quarry/frame/writers.hpp"

#include "quarry/frame/le.hpp"

#include <cstring>
#include <string>

namespace quarry {

std::string list_safe_name(std::string_view name, std::size_t index)
{
    if (name.empty())
        return "NONAME" + std::to_string(index) + ".bin";
    std::string safe(name);
    for (char &c : safe) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '|')
            c = '_';
    }
    return safe;
}

std::string member_path_component(std::string_view name)
{
    if (name.find_first_not_of('.') == std::string_view::npos)
        return std::string(name.empty() ? 1 : name.size(), '_');
    std::string safe(name);
    for (char &c : safe) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '|' || c == '\\' || c == '/' || c == ':')
            c = '_';
    }
    return safe;
}

void RecordWriter::add(uint32_t position)
{
    unsigned char record[kRecordSize];
    put_le32(record, position);
    std::memcpy(record + 4, kRecordMarker, 4);
    std::memcpy(record + 8, kRecordMarker, 4);
    bytes_.insert(bytes_.end(), record, record + kRecordSize);
}

void RecordWriter::set_first_position(uint32_t position)
{
    if (bytes_.size() >= kRecordSize)
        put_le32(bytes_.data(), position);
}

void RecordWriter::set_first_part_words(uint32_t flag, uint32_t digitPosition)
{
    if (bytes_.size() >= kRecordSize) {
        put_le32(bytes_.data() + 4, flag);
        put_le32(bytes_.data() + 8, digitPosition);
    }
}

void RecordWriter::commit()
{
    file_.write(bytes_.data(), bytes_.size());
    file_.commit();
}

} // namespace quarry
