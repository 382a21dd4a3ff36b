/*
 * Builds and reads relink list lines made of fixed 8-digit uppercase hex fields, each followed by
 * "|", then a name and CRLF. Three or four fields are used; any field count other than 4 means
 * three. ListReader hands lines over one at a time without their line end and counts them, so a
 * caller can name the failing line.
 */
#include "quarry/frame/worklist.hpp"

#include "quarry/frame/hexfield.hpp"

#include <cstdio>
#include <initializer_list>

namespace quarry {

namespace {
// Characters past this many on one line are still read but dropped.
constexpr std::size_t kLineHardLimit = 1 << 16;

std::string hex8(uint32_t value)
{
    char text[9];
    // Nine bytes hold the 8 digits of any 32-bit value and snprintf's terminating null.
    std::snprintf(text, sizeof text, "%08X", value);
    return std::string(text, 8);
}
} // namespace

namespace {
std::string list_line(std::initializer_list<uint32_t> fields, std::string_view name)
{
    std::string line;
    // Each field takes 9 characters with its "|", and CRLF adds 2.
    line.reserve(9 * fields.size() + name.size() + 2);
    for (uint32_t field : fields) {
        line += hex8(field);
        line += '|';
    }
    line += name;
    line += "\r\n";
    return line;
}
} // namespace

std::string format_list_line(uint32_t offset, uint32_t size, uint32_t position, std::string_view name)
{
    return list_line({offset, size, position}, name);
}

std::string format_list_line(uint32_t offset, uint32_t size, uint32_t position, uint32_t part, std::string_view name)
{
    return list_line({offset, size, position, part}, name);
}

std::string format_list_line(const ListLine &line, int fieldCount)
{
    return fieldCount == 4 ? format_list_line(line.offset, line.size, line.position, line.part, line.name)
                           : format_list_line(line.offset, line.size, line.position, line.name);
}

LineParse parse_list_line(std::string_view text, int fieldCount, ListLine &out)
{
    const int fields = fieldCount == 4 ? 4 : 3;
    // The last field ends at column 9 * fields - 1; the name needs its "|" unless the line ends there.
    const std::size_t fieldsEnd = static_cast<std::size_t>(9 * fields - 1);
    // For three fields, a 26-character line (three fields, two separators, no name) passes, and 25
    // characters fail.
    if (text.size() < fieldsEnd)
        return LineParse::Malformed;
    uint32_t values[4] = {};
    for (int f = 0; f < fields; ++f) {
        std::size_t column = static_cast<std::size_t>(9 * f);
        auto value = read_hex_field(text.substr(column, 8));
        if (!value)
            return LineParse::Malformed;
        values[f] = *value;
        std::size_t separator = column + 8;
        // Only the last field's separator can lie past the end, because the length check covers
        // the earlier ones.
        if (separator < text.size() && text[separator] != '|')
            return LineParse::Malformed;
    }
    out.offset = values[0];
    out.size = values[1];
    out.position = values[2];
    out.part = fields == 4 ? values[3] : 0;
    std::size_t column = name_column(fields);
    out.name = text.size() > column ? std::string(text.substr(column)) : std::string();
    return LineParse::Ok;
}

bool ListReader::next(std::string &line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = std::getc(stream_)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        // A runaway line keeps its first characters only; no list line is this long.
        if (line.size() < kLineHardLimit)
            line += static_cast<char>(c);
    }
    // Returns false only when nothing at all was read, so a last line without "\n" still counts,
    // and an empty line gives true.
    if (!any)
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    ++lineNumber_;
    return true;
}

int count_first_line_fields(std::FILE *stream)
{
    int count = 0;
    int c;
    // Consumes the first line and its first CR or LF; a three-field line with a name gives 3.
    while ((c = std::getc(stream)) != EOF && c != '\r' && c != '\n') {
        if (c == '|')
            ++count;
    }
    return count;
}

} // namespace quarry
