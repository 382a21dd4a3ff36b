// The host's reading of the work files: the record file and the LBA list.
#pragma once

#include "quarry/frame/worklist.hpp"
#include "result.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quarry {

struct RecordInfo {
    uint64_t count = 0;      // whole 12-byte records
    uint32_t firstPosition = 0;
    uint32_t partFlag = 0;   // record 0's bytes 4 to 7: the marker, or 1 for a multi-part archive
    uint32_t digitPosition = 0;
    bool marker() const;
    bool multiPart() const { return partFlag == 1; }
};

// Reads the count and record 0 of an open record file.
RecordInfo read_record_info(std::FILE *records);

// A member as the list names it, its name already made a safe relative path.
struct ListedMember {
    ListLine line;
    std::string relativePath;
};

// Reads up to `count` lines of an LBA list in the given layout, stopping early
// at the first line with an empty name. Refuses (Status::Failed) a list that
// ends before `count` lines, a line too short for its fields, and a name that
// would leave the member folder; nothing has been written when it refuses.
OperationResult read_listed_members(std::FILE *list, const std::string &listPath, int fieldCount, uint64_t count,
                                    std::vector<ListedMember> &members);

// The part file of a multi-part archive: archiveName with the character at
// (length - digitPosition) replaced by `digit`. Nothing when the position lies
// outside the name.
bool part_name(const std::string &archiveName, uint32_t digitPosition, char digit, std::string &out);

} // namespace quarry
