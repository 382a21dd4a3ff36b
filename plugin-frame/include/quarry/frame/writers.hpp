// Writing the two files of Extract LBA: the LBA list and the record file.
#pragma once

#include "quarry/frame/files.hpp"
#include "quarry/frame/worklist.hpp"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarry {

// A member name as it may stand in a list line. A name read from an archive
// could hold a line break or a "|" that would break the list for every reader,
// or be empty, which readers take as the end of the list: control characters
// and "|" become "_", and an empty name becomes "NONAME<index>.bin".
std::string list_safe_name(std::string_view name, std::size_t index);

// One folder or file name read from an archive, made fit to stand as one
// component of a member path that the plug-in joins with backslashes: a
// separator ("\\" or "/"), a drive colon, a control character or "|" becomes
// "_", so the name can add no level and name no drive; a name of dots only
// ("." or "..") and an empty name become as many "_" (at least one), so the
// path cannot climb out of the member folder. A 0x5C that is the second byte
// of a Shift-JIS character stays: the host keeps such a character whole.
std::string member_path_component(std::string_view name);

// A name made of a running number: `prefix`, the number in at least four
// digits ("%04u"), then `suffix`: numbered_name("file", 7, ".dat") is
// "file0007.dat".
std::string numbered_name(std::string_view prefix, uint64_t number, std::string_view suffix);

// A stored member path as the tables with "/" paths list it: every space
// becomes "_" and every "/" a backslash.
std::string listed_path_name(std::string_view stored);

// Member names as Extract File uses them for file names. The first name of a
// kind stays as it is; a later one equal to an earlier one (ignoring ASCII
// case, and "/" and "\" alike, as Windows file systems do) gets "~1", "~2", …
// before its extension, so that no member's file overwrites another's.
class UniqueNames {
public:
    std::string take(std::string name);

private:
    std::set<std::string> taken_;
    // The last "~n" handed out for each name: a table that lists one name
    // many times numbers its copies in one pass, not from 1 again each time.
    std::map<std::string, unsigned> lastNumber_;
};

// The LBA list, one line per member, written to a temporary file and moved
// into place by commit(). Names pass through list_safe_name and UniqueNames:
// two members listed under one name would share one member file, and the
// second would overwrite the first. Every name listed otherwise than the
// archive gave it is told once, after the list is in place, in one message
// box with the count.
class ListWriter {
public:
    explicit ListWriter(std::string path, const char *failFormat = "Code 102 - Error Opening %s")
        : file_(std::move(path), failFormat)
    {
    }
    void add(uint32_t offset, uint32_t size, uint32_t position, std::string_view name)
    {
        file_.write(format_list_line(offset, size, position, listed_name(name)));
        ++count_;
    }
    void add(uint32_t offset, uint32_t size, uint32_t position, uint32_t part, std::string_view name)
    {
        file_.write(format_list_line(offset, size, position, part, listed_name(name)));
        ++count_;
    }
    std::size_t count() const { return count_; }
    void finish() { file_.finish(); }
    void commit();

private:
    std::string listed_name(std::string_view name);
    OutputFile file_;
    std::size_t count_ = 0;
    UniqueNames unique_;
    struct Renamed {
        std::string stored, listed;
        const char *why;
    };
    std::vector<Renamed> renamed_;
};


// The record file: one 12-byte record per list line, the position followed by
// the marker "vorn" twice. Held in memory (12 bytes a member) so record 0 can
// still be changed, and written in one piece by commit().
class RecordWriter {
public:
    explicit RecordWriter(std::string path, const char *failFormat = "Code 103 - Error Opening %s")
        : file_(std::move(path), failFormat)
    {
    }
    void add(uint32_t position);
    // Record 0's position: the length of the archive's leading part.
    void set_first_position(uint32_t position);
    // Record 0's bytes 4 to 11 for a multi-part archive: the value 1 and the
    // digit position.
    void set_first_part_words(uint32_t flag, uint32_t digitPosition);
    std::size_t count() const { return bytes_.size() / kRecordSize; }
    // Writes the records out and closes the file (see OutputFile::finish).
    void finish();
    void commit();

private:
    OutputFile file_;
    std::vector<unsigned char> bytes_;
    bool written_ = false;
};

} // namespace quarry
