// Files as the plug-ins use them: stopping with a code, reading a stranger's
// archive without ever trusting its counts and offsets, and writing work files
// through a temporary file that only replaces the old one when complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarry {

// Formats `format` (which holds one %s) with `path`, shows it and ends the
// process: the platform's stop with a code.
[[noreturn]] void stop_with_code(const char *format, std::string_view path);

// "Code 109 - damaged table in <path>: <detail>" for an archive whose table
// points outside the file or cannot describe a real archive.
[[noreturn]] void stop_damaged_table(std::string_view path, std::string_view detail);

class InputFile;
// Closes `file` and stops with "Code 101a - invalid file header <path>" (or
// the plug-in's own `format`, one %s: the path): the file is not of the
// plug-in's format.
[[noreturn]] void stop_invalid_header(InputFile &file, const char *format = "Code 101a - invalid file header %s");

// A stream closed when it goes out of scope.
struct FileCloser {
    void operator()(std::FILE *f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// 64-bit seek and size for streams of any length.
bool seek_to(std::FILE *stream, uint64_t offset);
uint64_t stream_size(std::FILE *stream);

class InputFile;
// Stops with the damaged-table message for `table` (the file whose table
// describes the member) naming `what`, unless the member [offset, offset +
// size) fits the 32-bit fields of the work files and, when `holder` is given,
// lies inside that file (the big file or part file that holds it).
void require_member_in(std::string_view table, const InputFile *holder, uint64_t offset, uint64_t size,
                       std::string_view what);

// Reads `length` bytes from the current position of `from` in large blocks
// and hands each block to `sink`, with a message pump step per block. False
// when a read comes up short.
bool copy_blocks(std::FILE *from, uint64_t length, const std::function<void(const char *, std::size_t)> &sink);

// A file opened for binary reading. Every read names the table field it is for
// and stops with the damaged-table message when it would pass the end.
class InputFile {
public:
    // The failure text of most archive and table files.
    static constexpr const char *kOpenFailure = "Code 101 - Error Opening %s";
    // Opens `path` "rb"; on failure (a folder included) stops with `failFormat`
    // (one %s: the path) and the system's reason.
    explicit InputFile(std::string path, const char *failFormat = kOpenFailure);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    const std::string &path() const { return path_; }
    uint64_t size() const { return size_; }
    // The open stream, for copies of member data. The reads below fill
    // whole blocks, so its position after them is not where the last read
    // ended: seek before reading from it.
    std::FILE *stream() { return stream_; }
    void close();

    // True and the bytes when [offset, offset + length) lies in the file.
    bool try_read(uint64_t offset, void *buffer, std::size_t length);
    // The same, but a read past the end stops with the damaged-table message
    // naming `what`.
    void read(uint64_t offset, void *buffer, std::size_t length, std::string_view what);
    uint32_t le32(uint64_t offset, std::string_view what);
    // True when the file has at least `length` bytes from `offset` on.
    bool holds(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    // The end of a table of `count` entries of `entrySize` bytes from `start`;
    // stops with the damaged-table message when the file does not hold it.
    uint64_t require_table(uint64_t start, uint64_t count, uint64_t entrySize);
    // True when the file begins with the bytes of `signature`.
    bool starts_with(std::string_view signature);
    // True when the file ends with the bytes of `mark`.
    bool ends_with(std::string_view mark);
    // Stops with the damaged-table message naming `what` unless the member
    // [offset, offset + size) lies inside the file and both numbers fit the
    // 32-bit fields of the work files.
    void require_member(uint64_t offset, uint64_t size, std::string_view what)
    {
        require_member_in(path_, this, offset, size, what);
    }

    // A name stored from `offset` on up to (not including) the first byte in
    // `terminators` (a NUL always ends it). At most `maxLength` bytes are
    // taken. `ended` tells whether a terminator was found within the limit and
    // the file; callers decide what an unterminated name means.
    std::string name_at(uint64_t offset, std::size_t maxLength, std::string_view terminators, bool &ended);

    // The same for a name that must end: one with no NUL (or terminator) in
    // its first `maxLength` + 1 bytes stops with the damaged-table message
    // "<what> at 0x<offset> has no NUL within <maxLength + 1> bytes or before
    // the end of the file".
    std::string terminated_name(uint64_t offset, std::size_t maxLength, std::string_view what,
                                std::string_view terminators = {});

    // The position of the first byte at or after `offset` that `match`
    // accepts, or size() when no byte up to the end of the file does.
    template <class Match> uint64_t find_if(uint64_t offset, Match match)
    {
        unsigned char block[4096];
        while (offset < size_) {
            const std::size_t length = size_ - offset < sizeof block ? static_cast<std::size_t>(size_ - offset)
                                                                    : sizeof block;
            if (!try_read(offset, block, length))
                break;
            for (std::size_t i = 0; i < length; ++i)
                if (match(block[i]))
                    return offset + i;
            offset += length;
        }
        return size_;
    }

private:
    std::string path_;
    std::FILE *stream_ = nullptr;
    uint64_t size_ = 0;
    // The blocks read last: a table's many small reads (and those of a
    // name table elsewhere in the file, read in turn with it) cost one system
    // call per block, not a seek and a read each. The file does not change
    // while it is open (its size is taken once, too).
    struct Window {
        uint64_t at = 0;
        uint64_t lastUse = 0;
        std::vector<unsigned char> bytes;
    };
    Window windows_[4];
    uint64_t uses_ = 0;
};

// A table that lies inside a file: the bytes [start, start + size). Offsets
// are relative to the table's start, and a read that would pass the table's
// end stops with the damaged-table message, so a table can never reach into
// the bytes after it.
class TableRegion {
public:
    // Stops with the damaged-table message naming `what` unless the whole
    // table lies inside the file.
    TableRegion(InputFile &file, uint64_t start, uint64_t size, std::string_view what);
    // The table from `start` to the end of the file; stops naming `what`
    // when `start` lies past the end.
    static TableRegion to_end(InputFile &file, uint64_t start, std::string_view what);

    uint64_t start() const { return start_; }
    uint64_t size() const { return size_; }
    bool holds(uint64_t at, uint64_t length) const { return at <= size_ && length <= size_ - at; }
    void read(uint64_t at, void *buffer, std::size_t length, std::string_view what);
    uint32_t le32(uint64_t at, std::string_view what);
    uint16_t le16(uint64_t at, std::string_view what);
    // The NUL-terminated name at `at`. `ended` is false when no NUL comes
    // within `maxLength` characters and before the table's end.
    std::string name_at(uint64_t at, std::size_t maxLength, bool &ended);
    // The same, but a name without its NUL stops with the damaged-table
    // message "<what> does not end within the table and <maxLength> characters".
    std::string terminated_name(uint64_t at, std::size_t maxLength, std::string_view what);
    // Writes the table's bytes, as they lie in the file, to `copy`.
    void copy_to(class OutputFile &copy);

private:
    InputFile &file_;
    uint64_t start_, size_;
};

// An entry of the tables that carry each member's name inline: the member
// offset and size (32-bit little-endian), the name up to its NUL, then a tail
// of bytes not interpreted; the next entry begins right after the tail.
struct NamedEntry {
    uint32_t position = 0; // of the entry's offset word, within the table
    uint32_t offset = 0, size = 0;
    std::string name;
};

// Reads `count` such entries from `first` on. Stops with the damaged-table
// message when the count cannot fit the table, a name does not end within the
// table and `maxName` characters, or a member does not lie inside `big`.
std::vector<NamedEntry> read_named_entries(TableRegion &table, InputFile &big, uint64_t first, uint64_t count,
                                           uint64_t tailSize, std::size_t maxName = 2047);

// For the formats whose first `headerSize` bytes Rebuild LBA rewrites: stops
// when a member with bytes lies in them, and gives the record position that
// keeps them in the leading part Rebuild File copies (an empty member at 0
// would otherwise leave them out).
uint32_t position_after_header(InputFile &big, uint32_t offset, uint32_t size, uint32_t headerSize,
                               std::string_view what);

// The longest name of one file the file systems take, in bytes.
inline constexpr std::size_t kLongestFileName = 255;

// The temporary name a work file is written under: the final path +
// ".quarry-tmp", or, when that name would pass kLongestFileName (the final
// name itself may use all of it), "long-name-" + a hash of the final path +
// ".quarry-tmp" in the same folder, so that files written at the same time
// never share one.
std::string temporary_name(const std::string &path);

// The same rule for any suffix: the final path + `suffix`, or, when that name
// would pass kLongestFileName, "long-name-" + a hash of the path + `suffix`
// in the same folder.
std::string suffixed_name(const std::string &path, std::string_view suffix);

// A work file written beside its final place under its temporary name and
// moved over the final path only by commit(). A stop, an early return or the
// end of the program in the middle (the platform's clean-ups) leaves the old
// file untouched and removes the temporary one.
//
// With a `failFormat` (the plug-ins), every failure stops with it naming the
// final path. Without one (the host), failures are told by operator bool and
// the results of write, finish and commit, and the temporary file is removed.
class OutputFile {
public:
    // A new empty file.
    explicit OutputFile(std::string path, const char *failFormat = nullptr);
    // A copy of `source`, open for update.
    struct CopyOf {
        const std::string &source;
    };
    OutputFile(std::string path, CopyOf copy, const char *failFormat = nullptr);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    explicit operator bool() const { return stream_ != nullptr; }
    std::FILE *stream() { return stream_; }
    const std::string &path() const { return path_; }
    // The errno value of the first failure (0: none, or the system gave none).
    int error() const { return error_; }
    bool write(const void *data, std::size_t length);
    bool write(std::string_view text) { return write(text.data(), text.size()); }
    // Writes out and closes the temporary file without moving it into
    // place; fails when the disk refuses (a full disk often shows only here).
    // Work files that belong together are all finished before the first is
    // moved, so a refusal leaves every old one.
    bool finish();
    // Finishes the file and moves it into place.
    bool commit();

private:
    void watch();
    void drop();
    bool fail();
    static void discard(void *self);
    std::string path_;
    std::string temp_;
    const char *failFormat_;
    std::FILE *stream_ = nullptr;
    bool pending_ = false; // the temporary file exists and is not moved yet
    int error_ = 0;
};

// Commits work files that belong together (OutputFile, ListWriter,
// RecordWriter): every one is written out and closed first, and only then
// are they moved into place, so a disk that refuses the last byte of one
// leaves all the old files as they were, not a new record file beside an old
// LBA list.
template <class... Files> void commit_together(Files &...files)
{
    (files.finish(), ...);
    (files.commit(), ...);
}

} // namespace quarry
