// The relinker's rows: nine cell texts per member, a check box and a
// selection state, in the order the table shows them; the column layout the
// table's columns are made from, and the compare rule of sorting by a column.
#pragma once

#include "member_names.hpp"

#include <optional>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarry::relinker {

enum Column : int {
    kNumber,      // position of the line in the file, "%04d"
    kDecStartLba, // field 1, unsigned decimal, ten digits zero-filled
    kDecFileSize, // field 2, likewise
    kFileName,    // the name
    kLbaPos,      // field 3 as a signed decimal
    kFileID,      // field 4 as a signed decimal; empty for three-field lines
    kType,        // the name's text after its last "."
    kHexStartLba, // field 1, "%08X"
    kHexFileSize, // field 2, "%08X"
    kColumnCount
};

// The relinker table's columns and their widths in pixels.
inline constexpr char kColumnLayout[] =
    "Number,60;DecStartLba,80;DecFileSize,80;FileName,150;LbaPos,80;FileID,80;Type,80;HexStartLba,80;HexFileSize,80";

struct ColumnLayoutItem {
    std::string name;
    int width = 0;
};

// Pairs of a column name and a width joined by ",", the pairs separated by
// ";". Reading stops at the first pair without a ",".
std::vector<ColumnLayoutItem> parse_column_layout(std::string_view layout);

// The runtime's decimal conversion: leading blanks and one sign allowed,
// reading stops at the first other character, an empty text gives 0. The
// value saturates at the 64-bit limits.
int64_t leading_decimal(std::string_view text);

// A cell's decimal text as the 32-bit value a list field holds: its low 32
// bits, so a ten-digit text up to "4294967295" gives back the loaded value.
inline uint32_t decimal_value(std::string_view text) { return static_cast<uint32_t>(leading_decimal(text)); }

// The compare rule of sorting: numbers when `a` holds only decimal digits
// (an empty `a` included), dates when `a` is dd/mm/yyyy, else the locale's
// case-sensitive text order. Only `a` decides which comparison is used.
// Returns -1, 0 or 1.
int compare_cells(std::string_view a, std::string_view b);

using RowTexts = std::array<std::string, kColumnCount>;

// One row: the nine texts kept in one buffer, its check box and whether it is
// selected.
class Row {
public:
    Row() = default;
    explicit Row(const RowTexts &texts);
    std::string_view cell(int column) const;
    void setCell(int column, std::string_view text);

    bool checked = false;
    bool selected = false;

private:
    std::string text_;
    std::array<uint32_t, kColumnCount> end_{};
};

// Told about every change, before and after, so that a view can follow the
// rows.
class RowListener {
public:
    virtual ~RowListener() = default;
    virtual void rowsAboutToBeCleared() {}
    virtual void rowsCleared() {}
    virtual void rowAboutToBeAdded(std::size_t /*index*/) {}
    virtual void rowAdded(std::size_t /*index*/) {}
    virtual void rowChanged(std::size_t /*index*/) {}
    virtual void rowsAboutToBeSorted() {}
    virtual void rowsSorted() {}
};

class RowTable {
public:
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const Row &row(std::size_t index) const { return rows_[index]; }
    std::string_view cell(std::size_t index, int column) const { return rows_[index].cell(column); }
    // The cell as the table shows it: names (and their types) decoded in the
    // encoding chosen once for all the rows' names; every other cell as it
    // is. The rows themselves keep the stored bytes, and Save writes those.
    std::string shownCell(std::size_t index, int column) const;
    NameEncoding nameEncoding() const;

    void clear();
    // Appended after the last row, unchecked and not selected.
    std::size_t add(const RowTexts &texts);
    void setCell(std::size_t index, int column, std::string_view text);
    void setChecked(std::size_t index, bool checked);
    // Selection changes come from the view; they are not announced back.
    void setSelected(std::size_t index, bool selected) { rows_[index].selected = selected; }

    // Sorts every row by `column` with the compare rule; descending applies
    // the rule with the two rows exchanged. Rows that compare equal keep their
    // order. Check boxes and selection move with their rows.
    void sort(int column, bool ascending);
    // A click on a column's header: a new column sorts ascending, the same
    // column again reverses the direction. Returns the direction used.
    bool sortByClick(int column);
    int sortColumn() const { return sortColumn_; }
    bool ascending() const { return ascending_; }

    void setListener(RowListener *listener) { listener_ = listener; }

private:
    std::vector<Row> rows_;
    int sortColumn_ = -1;
    bool ascending_ = true;
    RowListener *listener_ = nullptr;
    mutable std::optional<NameEncoding> nameEncoding_; // chosen afresh after any change of the rows
};

} // namespace quarry::relinker
