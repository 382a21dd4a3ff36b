// Pieces the four operations share: the busy frame around a run, opening
// work files, and the progress of a per-member loop.
#pragma once

#include "operations.hpp"
#include "work_files.hpp"

#include "quarry/frame/files.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quarry {

inline FilePtr open_file(const std::string &path, const char *mode) { return FilePtr(std::fopen(path.c_str(), mode)); }

// "Code ..." text with one path.
std::string code_text(const char *format, const std::string &path);

// Disables the controls and starts the busy display; at the end of the run
// (whichever way it ends) stops it, sets the percentage to "0%" and enables
// the controls again.
class BusyScope {
public:
    BusyScope(OperationObserver &observer, const char *statusText);
    ~BusyScope();
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    OperationObserver &observer_;
};

// The progress bar of a loop over n members: begin, one step per member with
// the percentage text, end.
class Progress {
public:
    Progress(OperationObserver &observer, uint64_t count);
    ~Progress();
    void step(uint64_t index);

private:
    OperationObserver &observer_;
    uint64_t count_;
    std::string last_;
};

// Calls the picked plug-in's EXTRACTLBA or REBUILDLBA with the four path
// texts. A binding failure forgets the picked plug-in.
OperationResult call_table_entry(OperationContext &context, const char *name);

// Takes paddingUnit from the picked plug-in's Onpadding and shows it.
OperationResult take_padding_unit(OperationContext &context);

// Ends a run: its message box (completion or failure), and the result.
OperationResult report(OperationObserver &observer, OperationResult result, Icon icon = Icon::Information);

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

// Reads the record file and the LBA list (both open) and finds every member
// file, all before the first byte is written. Refuses an empty record file, a
// leading part longer than the big file, a damaged list or name, and a digit
// position outside the name (Failed); stops with code 306 for a member file
// that cannot be found.
OperationResult read_rebuild_source(OperationContext &context, std::FILE *big, const std::string &bigPath,
                                    std::FILE *list, std::FILE *records, RebuildSource &source);

// Refuses a member whose offset (`start` bytes, counted in sectors in sector
// mode) or size does not fit the 32-bit fields of a list line.
OperationResult check_list_fields(const ListedMember &member, uint64_t start, uint64_t size, bool sectorMode);

// A relink line for a member now at `start` bytes with `size` bytes.
std::string relink_line(const ListedMember &member, uint64_t start, uint64_t size, bool sectorMode, int fieldCount,
                        uint32_t part);

// `length` bytes of padding: the pad block, and zeros past its 2048 bytes.
bool write_padding(std::FILE *to, uint64_t length);

struct ListedNames;
// Tells the observer how the list's names were read and which member files
// are named otherwise on disk.
void report_names(OperationObserver &observer, const HostState &state, const ListedNames &names);

} // namespace quarry
