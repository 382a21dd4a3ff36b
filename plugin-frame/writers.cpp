#include "quarry/frame/writers.hpp"

#include "quarry/frame/le.hpp"
#include "quarry/platform.h"
#include "quarry/text_codec.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace quarry {

namespace {
// `name` with control characters, "|" and every character of `more` made "_".
std::string underscored(std::string_view name, std::string_view more)
{
    std::string safe(name);
    for (char &c : safe) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '|' || more.find(c) != std::string_view::npos)
            c = '_';
    }
    return safe;
}
} // namespace

std::string list_safe_name(std::string_view name, std::size_t index)
{
    if (name.empty())
        return "NONAME" + std::to_string(index) + ".bin";
    return underscored(name, {});
}

std::string member_path_component(std::string_view name)
{
    if (name.find_first_not_of('.') == std::string_view::npos)
        return std::string(name.empty() ? 1 : name.size(), '_');
    std::string safe = underscored(name, "/:");
    // A backslash after a Shift-JIS lead byte is that character's second
    // byte, which the host reads as part of the name in a Shift-JIS list;
    // any other backslash would add a level.
    for (std::size_t i = 0; i < safe.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(safe[i]);
        if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && i + 1 < safe.size())
            ++i;
        else if (b == '\\')
            safe[i] = '_';
    }
    return safe;
}

std::string numbered_name(std::string_view prefix, uint64_t number, std::string_view suffix)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%04llu", static_cast<unsigned long long>(number));
    return std::string(prefix) + digits + std::string(suffix);
}

std::string listed_path_name(std::string_view stored)
{
    std::string name(stored);
    for (char &c : name) {
        if (c == ' ')
            c = '_';
        else if (c == '/')
            c = '\\';
    }
    return name;
}

namespace {
std::string name_key(std::string_view name)
{
    std::string key(name);
    for (char &c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == '/')
            c = '\\';
    }
    return key;
}
} // namespace

std::string UniqueNames::take(std::string name)
{
    if (taken_.insert(name_key(name)).second)
        return name;
    // The extension is the part from the last "." of the last path element on.
    std::size_t element = name.find_last_of("\\/");
    element = element == std::string::npos ? 0 : element + 1;
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot <= element)
        dot = name.size();
    for (unsigned &n = lastNumber_[name_key(name)];;) {
        std::string candidate = name.substr(0, dot) + "~" + std::to_string(++n) + name.substr(dot);
        if (taken_.insert(name_key(candidate)).second)
            return candidate;
    }
}

std::string ListWriter::listed_name(std::string_view name)
{
    const std::string safe = list_safe_name(name, count_);
    std::string listed = unique_.take(safe);
    if (listed != name)
        renamed_.push_back({std::string(name), listed,
                            name.empty()    ? "the archive gives it no name"
                            : safe != name  ? "a list line cannot hold some of its characters"
                                            : "the archive lists the name more than once"});
    return listed;
}

namespace {
// A stored name as a message shows it: as it is when it is UTF-8, else with
// every byte beyond ASCII and every control character as "%XX" (the host
// reads the name in its encoding later; here it only needs to be told apart).
std::string shown_name(const std::string &name)
{
    if (text::is_utf8(name) && name.find_first_of(std::string("\0\t\r\n", 4)) == std::string::npos)
        return name;
    std::string shown;
    for (unsigned char c : name) {
        if (c < 0x20 || c >= 0x7F) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}
} // namespace

void ListWriter::commit()
{
    file_.commit();
    if (renamed_.empty())
        return;
    constexpr std::size_t kShownAtMost = 10;
    const std::size_t n = renamed_.size();
    std::string text = n == 1 ? std::string("1 member is listed under another name than the archive gives it:")
                              : std::to_string(n) + " members are listed under other names than the archive gives them:";
    for (std::size_t i = 0; i < n && i < kShownAtMost; ++i)
        text += "\n[" + shown_name(renamed_[i].stored) + "] as [" + shown_name(renamed_[i].listed) +
                "]: " + renamed_[i].why + ".";
    if (n > kShownAtMost)
        text += "\nand " + std::to_string(n - kShownAtMost) + " more.";
    renamed_.clear();
    qz_message_box(text.c_str(), QZ_ICON_INFORMATION);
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

void RecordWriter::finish()
{
    if (!written_)
        file_.write(bytes_.data(), bytes_.size());
    written_ = true;
    file_.finish();
}

void RecordWriter::commit()
{
    finish();
    file_.commit();
}

} // namespace quarry
