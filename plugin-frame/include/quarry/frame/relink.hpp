// Rebuild LBA's shared work: the relink loop, which writes the new offsets and
// sizes of the relink list into a table, and the two-file table patch, which
// does it in a rebuilt copy of a separate table file.
#pragma once

#include "quarry/frame/paths.hpp"
#include "quarry/frame/worklist.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarry {

// What one relink line writes: `length` bytes at `position` of the table.
struct RelinkWrite {
    uint64_t position = 0;
    unsigned char bytes[32] = {};
    std::size_t length = 0;
    // Bytes inside [position, position + length) that the line leaves as the
    // table holds them: bit i set keeps byte i (an entry's field that lies
    // between the words the line changes).
    uint32_t keep = 0;
    // Set when the line's values cannot be stored in the table as they stand
    // (an offset the table's unit cannot express): the patch stops with code
    // 409 naming the line and this text, before anything is written.
    std::string refusal;
};
using RelinkEncoder = std::function<RelinkWrite(const ListLine &)>;

// The usual entry update: the new offset and then the new size, each 32-bit
// little-endian, at the line's table position.
RelinkWrite write_offset_and_size(const ListLine &line);

// Two 32-bit little-endian words at two table positions of one entry (at most
// 32 bytes from the start of the one to the end of the other); the bytes
// between them stay as they are.
RelinkWrite write_two_words(uint64_t firstAt, uint32_t first, uint64_t secondAt, uint32_t second);

// A 32-bit little-endian word of the target's header that Rebuild LBA sets
// after the table entries, however the relink loop ended: `value` itself, or
// the target's length in bytes less `value`.
struct HeaderWord {
    uint64_t position = 0;
    uint32_t value = 0;
    bool lengthLess = false;
};
inline HeaderWord fixed_word(uint64_t position, uint32_t value) { return {position, value, false}; }
inline HeaderWord length_less(uint64_t position, uint32_t value) { return {position, value, true}; }

// The refusal for a new offset that a table counting in `unit` bytes cannot
// store exactly, or an empty text when `offset` is a multiple of `unit`.
std::string unit_refusal(uint32_t offset, uint32_t unit);

struct RelinkOptions {
    RelinkOptions(int fieldCount = 3, RelinkEncoder encode = write_offset_and_size)
        : fieldCount(fieldCount), encode(std::move(encode))
    {
    }
    int fieldCount;
    RelinkEncoder encode;
    // For tables that count member offsets from a data base: the position of
    // the 32-bit little-endian word in the target that holds the base. Every
    // line's offset (field 1, in bytes) has the base taken off before it is
    // encoded; a line whose offset lies below the base stops with code 409,
    // as its stored value would wrap around.
    std::optional<uint64_t> dataBaseAt;
    // Header words written once the entries are written.
    std::vector<HeaderWord> headerWords;
    // For the table copy: the archive's header stores the table's size, so the
    // table need not end the file.
    bool tableSized = false;
    // For a table file shared by several big files: the rebuilt table file
    // gathers the changes of every rebuild. It must already exist (code 403
    // when it does not or cannot be written); when it is empty it starts as a
    // copy of the table file, otherwise its own bytes are patched further.
    bool accumulate = false;
};

// The relink loop over a table inside `targetPath` (the rebuilt archive):
// opens it for update (401), the relink list (402) and the record file (404),
// reads at most as many lines as the record file has records, ending at the
// first line shorter than 8 characters, and writes every line's bytes with a
// message pump step per line, then the header words. Every line and word is
// checked before the first byte is written: a malformed line, or a write that
// would reach past the end of the target, stops with code 409, a header word
// or data base outside the target, or a length the word cannot hold, with
// code 109; the target is left as it was.
// Returns the number of lines applied.
std::size_t relink_into_archive(const PluginPaths &paths, const std::string &targetPath,
                                const RelinkOptions &options = {});

// The two-file table patch: writes tableFolder + "NEW-" + tableName as a copy
// of the table file with every relink line applied. The relink list (402), the
// record file (404) and the table file (405) are opened first; the copy is made
// in a temporary file (401 when it cannot be created) and moved into place
// only when complete, so a failure leaves no empty or half-patched file.
// With `options.accumulate` the order is relink list (402), rebuilt table file
// (403), record file (404), table file (405).
std::size_t two_file_table_patch(const PluginPaths &paths, const RelinkOptions &options = {});

// Rebuild LBA of the formats that keep their table in the table copy
// (paths.tableCopy(), written by Extract LBA): applies the relink lines to the
// copy's entries, appends the patched copy to the end of the rebuilt archive,
// writes the archive's old length (where the table now begins) into its first
// word as 32-bit little-endian, and deletes the table copy. Where the rebuilt
// archive still holds the old table untouched at the place its first word
// names (a keep-places repack), no member lies there and the table still ends
// the file (or `options.tableSized`), the entries are patched there instead
// and the archive keeps its length and first word.
// Opens the rebuilt archive for update (401), the relink list (402), the table
// copy (403) and the record file (404), in this order. Every line is checked
// against the copy before anything is written (409), and an archive shorter
// than its first word or longer than a 32-bit word reaches is refused (410).
// The table copy itself is only read; when a write fails, the rebuilt archive
// is cut back to its old length and its first word restored, so a stop never
// leaves a half-appended table. Once the copy is deleted, a second run stops
// with 403. Of the options only the field count and the encoder apply: the
// copy's offsets are file offsets and the copy has no header words of its own.
// Returns the number of lines applied.
std::size_t append_table_copy(const PluginPaths &paths, const RelinkOptions &options = {});

} // namespace quarry
