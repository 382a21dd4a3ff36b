// Pieces the four operations share: the busy frame around a run, opening
// work files, and the progress of a per-member loop.
#pragma once

#include "operations.hpp"

#include <cstdio>
#include <memory>
#include <string>

namespace quarry {

struct FileCloser {
    void operator()(std::FILE *f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

inline FilePtr open_file(const std::string &path, const char *mode) { return FilePtr(std::fopen(path.c_str(), mode)); }

// A file written under a temporary name ("<path>.quarry-tmp") and moved over
// the final one by commit(); removed if the run ends any other way, also when
// the program ends in the middle (the platform's clean-ups). An old file of
// the final name stays untouched until the new one is complete.
class PendingFile {
public:
    explicit PendingFile(std::string path);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;
    std::FILE *get() { return file_.get(); }
    explicit operator bool() const { return file_ != nullptr; }
    const std::string &path() const { return path_; }
    // Writes out and closes the temporary file; false (and the temporary
    // file removed) when the disk refuses. Files that belong together are all
    // finished before the first is committed.
    bool finish();
    // Finishes the file if needed and moves it into place; false (and the
    // temporary file removed) when either fails.
    bool commit();

private:
    static void discard(void *self);
    std::string path_, temp_;
    FilePtr file_;
    bool pending_ = false;
};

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

struct ListedNames;
// Tells the observer how the list's names were read and which member files
// are named otherwise on disk.
void report_names(OperationObserver &observer, const HostState &state, const ListedNames &names);

} // namespace quarry
