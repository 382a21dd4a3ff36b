// Rebuild LBA's shared work: the relink loop, which writes the new offsets and
// sizes of the relink list into a table, and the two-file table patch, which
// does it in a rebuilt copy of a separate table file.
#pragma once

#include "quarry/frame/paths.hpp"
#include "quarry/frame/worklist.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace quarry {

// What one relink line writes: `length` bytes at `position` of the table.
struct RelinkWrite {
    uint64_t position = 0;
    unsigned char bytes[16] = {};
    std::size_t length = 0;
    // Bytes inside [position, position + length) that the line leaves as the
    // table holds them: bit i set keeps byte i (an entry's field that lies
    // between the words the line changes).
    uint16_t keep = 0;
    // Set when the line's values cannot be stored in the table as they stand
    // (an offset the table's unit cannot express): the patch stops with code
    // 409 naming the line and this text, before anything is written.
    std::string refusal;
};
using RelinkEncoder = std::function<RelinkWrite(const ListLine &)>;

// The usual entry update: the new offset and then the new size, each 32-bit
// little-endian, at the line's table position.
RelinkWrite write_offset_and_size(const ListLine &line);

struct RelinkOptions {
    int fieldCount = 3;
    RelinkEncoder encode = write_offset_and_size;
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
// message pump step per line. Every line is checked before the first byte is
// written: a malformed line, or a write that would reach past the end of the
// target, stops with code 409 and leaves the target as it was.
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

} // namespace quarry
