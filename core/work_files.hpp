// The host's reading of the work files: the record file and the LBA list.
#pragma once

#include "quarry/frame/worklist.hpp"
#include "member_names.hpp"
#include "result.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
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
    std::string relativePath; // below the member folder, "/" between parts
    std::string readableName; // the stored name decoded, for messages
};

// How a list's names were read: the encoding used for all of them, and a line
// for each member whose file is not simply named by its decoded name.
struct ListedNames {
    NameEncoding encoding = NameEncoding::Utf8;
    std::vector<std::string> notes;
};

// Reads up to `count` lines of an LBA list in the given layout, stopping early
// at the first line with an empty name, and gives every member its path
// below the member folder with the names read in `encoding` (chosen from the
// names when automatic). Refuses (Status::Failed) a list that ends before
// `count` lines, a line too short for its fields, and a name that would leave
// the member folder; nothing has been written when it refuses.
OperationResult read_listed_members(std::FILE *list, const std::string &listPath, int fieldCount, uint64_t count,
                                    NameEncoding encoding, std::vector<ListedMember> &members,
                                    ListedNames &names);

// The name of the file that holds a member: archiveName itself, or for a
// multi-part archive the part file, archiveName with the character at
// (length - digit position) replaced by "0" + the line's part number. Nothing
// when the digit position lies outside the name, or when the part number is
// not 0 to 9 (it would put another character than a digit in the name).
std::optional<std::string> holding_file_name(const std::string &archiveName, const RecordInfo &info,
                                             const ListLine &line);

// The message for a member that holding_file_name finds no file for: a
// record file whose digit position lies outside the name, or a list line
// whose part number is not a digit.
std::string holding_file_refusal(const std::string &recordPath, const std::string &listPath, const ListLine &line);

} // namespace quarry
