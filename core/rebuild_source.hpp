// What the rebuilds read before they write: record 0, every listed member
// with the file that holds it and its member file; and the relink lines they
// write for it.
#pragma once

#include "operations.hpp"
#include "work_files.hpp"

#include <cstdio>
#include <system_error>
#include <string>
#include <vector>

namespace quarry {

// What both rebuilds read before they write: record 0, and every listed
// member with the file that holds it in the archive and its member file.
struct RebuildSource {
    RecordInfo info;
    uint64_t lead = 0; // bytes of the leading part
    std::vector<ListedMember> members;
    struct File {
        std::string holding; // archiveName, or for a multi-part archive the part file's name
        std::string path;    // the member file
        uint64_t size = 0;   // its length
    };
    std::vector<File> files; // one per member
};

// The big file and the LBA list, opened first by both rebuilds.
struct RebuildInputs {
    FilePtr big, list;
};
OperationResult open_rebuild_inputs(WorkFiles &files, RebuildInputs &inputs);

// Opens the record file, reads it and the LBA list (closed afterwards) and
// finds every member file, all before the first byte is written. Refuses an
// empty record file, a leading part longer than the big file, a damaged list
// or name, and a digit position outside the name (Failed); stops with the
// member file's code for one that cannot be found.
OperationResult read_rebuild_source(OperationContext &context, WorkFiles &files, RebuildInputs &inputs,
                                    RebuildSource &source);

// A member file a rebuild cannot read, and what is wrong with it.
struct UnreadableMember {
    const ListedMember *member;
    std::string path;    // the member file
    std::string problem; // the system's reason, or that a folder stands there
};
// What is wrong with the member file at `path`, which could not be read with `error`.
std::string member_file_problem(const std::string &path, const std::error_code &error);
// The member folder's "Code" text naming the first of `unreadable`, then how
// many there are and the first few with their problems, and the next step: a
// hint at the names file when the names were read in another encoding
// (`encoding`) than at unpack.
OperationResult missing_members_refusal(const WorkFiles &files, const HostState &state, NameEncoding encoding,
                                        const std::vector<UnreadableMember> &unreadable);

// The end of a rebuild that went through: its status panes and message.
OperationResult report_rebuild_done(OperationContext &context);

// Refuses a member whose offset (`start` bytes, counted in sectors in sector
// mode) or size does not fit the 32-bit fields of a list line.
OperationResult check_list_fields(const ListedMember &member, uint64_t start, uint64_t size, bool sectorMode);

// A relink line for a member now at `start` bytes with `size` bytes.
std::string relink_line(const ListedMember &member, uint64_t start, uint64_t size, bool sectorMode, int fieldCount,
                        uint32_t part);

struct ListedNames;
// Tells the observer how the list's names were read (`remembered`: in the
// encoding of the names file) and, in one note with their count, which member
// files are named otherwise on disk.
void report_names(OperationObserver &observer, const HostState &state, const ListedNames &names,
                  bool remembered = false);

} // namespace quarry
