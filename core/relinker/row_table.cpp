#include "relinker/row_table.hpp"

#include "quarry/platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace quarry::relinker {

std::vector<ColumnLayoutItem> parse_column_layout(std::string_view layout)
{
    std::vector<ColumnLayoutItem> items;
    std::size_t p = 0;
    while (p < layout.size()) {
        std::size_t comma = layout.find(',', p);
        if (comma == std::string_view::npos)
            break;
        std::size_t semicolon = layout.find(';', comma + 1);
        std::size_t widthEnd = semicolon == std::string_view::npos ? layout.size() : semicolon;
        ColumnLayoutItem item;
        item.name = std::string(layout.substr(p, comma - p));
        int64_t width = leading_decimal(layout.substr(comma + 1, widthEnd - comma - 1));
        item.width = static_cast<int>(std::clamp<int64_t>(width, 0, std::numeric_limits<int>::max()));
        items.push_back(std::move(item));
        if (semicolon == std::string_view::npos)
            break;
        p = semicolon + 1;
    }
    return items;
}

int64_t leading_decimal(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > kLimit) {
            value = kLimit + (negative ? 1 : 0);
            break;
        }
    }
    if (negative)
        return value > kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
    return static_cast<int64_t>(value);
}

namespace {

bool all_digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_date(std::string_view text)
{
    if (text.size() != 10 || text[2] != '/' || text[5] != '/')
        return false;
    for (int i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (text[static_cast<std::size_t>(i)] < '0' || text[static_cast<std::size_t>(i)] > '9')
            return false;
    return true;
}

int sign(int difference) { return difference < 0 ? -1 : difference > 0 ? 1 : 0; }

// A part of a date text; a shorter text gives what is there (maybe nothing).
int64_t date_part(std::string_view text, std::size_t at, std::size_t length)
{
    return at < text.size() ? leading_decimal(text.substr(at, length)) : 0;
}

} // namespace

int compare_cells(std::string_view a, std::string_view b)
{
    if (all_digits(a)) {
        int64_t x = leading_decimal(a), y = leading_decimal(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (is_date(a)) {
        for (auto [at, length] : {std::pair<std::size_t, std::size_t>{6, 4}, {3, 2}, {0, 2}}) {
            int64_t x = date_part(a, at, length), y = date_part(b, at, length);
            if (x != y)
                return x < y ? -1 : 1;
        }
        return 0;
    }
    // strcoll needs NUL-terminated texts; cells never hold a NUL.
    std::string x(a), y(b);
    return sign(std::strcoll(x.c_str(), y.c_str()));
}

// ---- Row ---------------------------------------------------------------------

Row::Row(const RowTexts &texts)
{
    std::size_t total = 0;
    for (const std::string &t : texts)
        total += t.size();
    text_.reserve(total);
    for (int c = 0; c < kColumnCount; ++c) {
        text_ += texts[static_cast<std::size_t>(c)];
        end_[static_cast<std::size_t>(c)] = static_cast<uint32_t>(text_.size());
    }
}

std::string_view Row::cell(int column) const
{
    std::size_t c = static_cast<std::size_t>(column);
    std::size_t begin = c == 0 ? 0 : end_[c - 1];
    return std::string_view(text_).substr(begin, end_[c] - begin);
}

void Row::setCell(int column, std::string_view text)
{
    std::size_t c = static_cast<std::size_t>(column);
    std::size_t begin = c == 0 ? 0 : end_[c - 1];
    std::size_t oldLength = end_[c] - begin;
    text_.replace(begin, oldLength, text);
    const int64_t shift = static_cast<int64_t>(text.size()) - static_cast<int64_t>(oldLength);
    for (std::size_t k = c; k < end_.size(); ++k)
        end_[k] = static_cast<uint32_t>(end_[k] + shift);
}

// ---- RowTable ------------------------------------------------------------------

void RowTable::clear()
{
    if (listener_)
        listener_->rowsAboutToBeCleared();
    rows_.clear();
    rows_.shrink_to_fit();
    nameEncoding_.reset();
    if (listener_)
        listener_->rowsCleared();
}

std::size_t RowTable::add(const RowTexts &texts)
{
    if (listener_)
        listener_->rowAboutToBeAdded(rows_.size());
    rows_.emplace_back(texts);
    nameEncoding_.reset();
    if (listener_)
        listener_->rowAdded(rows_.size() - 1);
    return rows_.size() - 1;
}

void RowTable::setCell(std::size_t index, int column, std::string_view text)
{
    rows_[index].setCell(column, text);
    if (column == kFileName)
        nameEncoding_.reset();
    if (listener_)
        listener_->rowChanged(index);
}

NameEncoding RowTable::nameEncoding() const
{
    if (!nameEncoding_) {
        std::vector<std::string> names;
        names.reserve(rows_.size());
        for (const Row &row : rows_)
            names.emplace_back(row.cell(kFileName));
        nameEncoding_ = detect_name_encoding(names);
    }
    return *nameEncoding_;
}

std::string RowTable::shownCell(std::size_t index, int column) const
{
    const std::string_view text = cell(index, column);
    if (column == kFileName || column == kType)
        return readable_name(text, nameEncoding());
    return std::string(text);
}

void RowTable::setChecked(std::size_t index, bool checked)
{
    if (rows_[index].checked == checked)
        return;
    rows_[index].checked = checked;
    if (listener_)
        listener_->rowChanged(index);
}

void RowTable::sort(int column, bool ascending)
{
    if (column < 0 || column >= kColumnCount)
        return;
    sortColumn_ = column;
    ascending_ = ascending;
    if (listener_)
        listener_->rowsAboutToBeSorted();
    // The rule is not a strict order (only the first text picks the kind of
    // comparison), so the sort must stay inside the range whatever it says:
    // a stable merge sort compares and moves, it never walks past an end.
    std::stable_sort(rows_.begin(), rows_.end(), [column, ascending](const Row &a, const Row &b) {
        return ascending ? compare_cells(a.cell(column), b.cell(column)) < 0
                         : compare_cells(b.cell(column), a.cell(column)) < 0;
    });
    qz_pump_messages();
    if (listener_)
        listener_->rowsSorted();
}

bool RowTable::sortByClick(int column)
{
    bool ascending = column != sortColumn_ || !ascending_;
    sort(column, ascending);
    return ascending;
}

} // namespace quarry::relinker
