// The LBA relinker's operations over one list file: Load, Select, Row,
// Highlighted Row, Relink and Save, with the state the relinker window shows
// in its fields. The window and the command line both drive this; it needs no
// display. Every failure is reported through the observer and the result; no
// operation ends the process.
#pragma once

#include "observer.hpp"
#include "relinker/row_table.hpp"
#include "result.hpp"

#include <string>

namespace quarry::relinker {

enum class Layout {
    Pipe,  // "%08X|%08X|%08X|name" or "%08X|%08X|%08X|%08X|name"
    Comma, // "%07d , name"
};

class Relinker {
public:
    explicit Relinker(OperationObserver &observer) : observer_(&observer) {}
    // The observer of the operations that follow (a window that runs Load
    // and Save on another thread hands them one that relays to it).
    void setObserver(OperationObserver &observer) { observer_ = &observer; }
    OperationObserver &observer() const { return *observer_; }

    RowTable &rows() { return rows_; }
    const RowTable &rows() const { return rows_; }

    // The folder field (ending with the folder separator) and the name field.
    std::string folder, name = "NEW-LBA.TXT";
    // The reindex fields, filled by Select and read by Relink.
    std::string reindexNumber, reindexStartLba, reindexFileSize, reindexFileName;
    // The "Row" and "Highlighted Row" check boxes.
    bool rowBox = false, highlightedBox = false;

    Layout layout() const { return layout_; }
    int separatorCount() const { return separatorCount_; }

    std::string listPath() const { return folder + name; }
    std::string modifiedPath() const { return folder + "Modified-" + name; }
    std::string backupPath() const { return folder + "bak-" + name; }

    // A file chosen with Open: folder and name fields from its path, the list
    // emptied. Nothing is read yet.
    void open(const std::string &path);

    // Reads the list file into rows. Input the layouts do not describe is
    // refused with an " error ! => " message and leaves the list empty.
    OperationResult load();

    // The selected row with the highest index gives the reindex fields.
    void select();
    // The "Row" box: checks or unchecks every row.
    void checkAll(bool checked);
    // The "Highlighted Row" box: checks or unchecks every selected row.
    void checkSelected(bool checked);

    // Every checked row takes the StartLba and FileSize of the reindex fields
    // and is unchecked; the "Row" and "Highlighted Row" boxes are cleared.
    OperationResult relink();

    // Writes the rows, in their present order, to "Modified-" + name, then
    // keeps the old list as "bak-" + name and puts the new one in its place.
    // The list file is never left missing or incomplete.
    OperationResult save();

    // How Save renames; tests put a failing one in.
    int (*renameFile)(const char *from, const char *to) = nullptr;

private:
    int rename_file(const std::string &from, const std::string &to);
    OperationResult fail(std::string text, Icon icon = Icon::Exclamation);

    OperationObserver *observer_;
    RowTable rows_;
    Layout layout_ = Layout::Pipe;
    int separatorCount_ = 3;
};

} // namespace quarry::relinker
