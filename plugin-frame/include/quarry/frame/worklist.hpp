// The work files that host and plug-ins exchange: LBA list and relink list
// lines, and the 12-byte records of the record file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quarry {

// ---- list lines ----------------------------------------------------------
// Three-field layout: "%08X|%08X|%08X|name", four-field layout:
// "%08X|%08X|%08X|%08X|name". Lines end with CR LF on every platform.

constexpr std::size_t kListLineMax = 2047;    // characters, line feed included
constexpr std::size_t kNameColumn3 = 27;
constexpr std::size_t kNameColumn4 = 36;

inline std::size_t name_column(int fieldCount) { return fieldCount == 4 ? kNameColumn4 : kNameColumn3; }

struct ListLine {
    uint32_t offset = 0;   // field 1: bytes, or sectors in sector mode
    uint32_t size = 0;     // field 2: bytes
    uint32_t position = 0; // field 3: the table position
    uint32_t part = 0;     // field 4 (four-field layout only)
    std::string name;
};

// The whole line, CR LF included.
std::string format_list_line(uint32_t offset, uint32_t size, uint32_t position, std::string_view name);
std::string format_list_line(uint32_t offset, uint32_t size, uint32_t position, uint32_t part, std::string_view name);
std::string format_list_line(const ListLine &line, int fieldCount);

enum class LineParse {
    Ok,
    Malformed, // too short for its fields, a missing "|", or a field that is not eight hex digits
};

// Parses a line whose line end has been removed. The name may come out empty
// (the host takes that as the end of the list).
LineParse parse_list_line(std::string_view text, int fieldCount, ListLine &out);

// Reads list lines from a stream opened in binary mode. A line ends at LF;
// a CR right before it is dropped, so CR LF and LF files read alike.
class ListReader {
public:
    explicit ListReader(std::FILE *stream) : stream_(stream) {}
    // False at the end of the file. `line` gets the text without its line end.
    bool next(std::string &line);
    long lineNumber() const { return lineNumber_; }

private:
    std::FILE *stream_;
    long lineNumber_ = 0;
};

// The number of "|" in the first line: counted from the first character up to
// the first CR or LF (or the end of the file). 3 or 4 for a sound list.
int count_first_line_fields(std::FILE *stream);

// ---- record file ---------------------------------------------------------

constexpr std::size_t kRecordSize = 12;
inline constexpr char kRecordMarker[4] = {'v', 'o', 'r', 'n'};

// Number of whole records in a record file of `bytes` bytes.
inline uint64_t record_count(uint64_t bytes) { return bytes / kRecordSize; }

} // namespace quarry
