// Files as the plug-ins use them: stopping with a code, reading a stranger's
// archive without ever trusting its counts and offsets, and writing work files
// through a temporary file that only replaces the old one when complete.
#pragma once

#include <cstdint>
#include <cstdio>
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

// A file opened for binary reading. Every read names the table field it is for
// and stops with the damaged-table message when it would pass the end.
class InputFile {
public:
    // Opens `path` "rb"; on failure stops with `failFormat` (one %s: the path).
    InputFile(std::string path, const char *failFormat);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    const std::string &path() const { return path_; }
    uint64_t size() const { return size_; }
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
};

// A work file written beside its final place ("<path>.quarry-tmp") and moved
// over the final path only by commit(). A stop or an early return leaves the
// old file untouched and removes the temporary one.
class OutputFile {
public:
    // On failure to create, stops with `failFormat` naming the final path.
    OutputFile(std::string path, const char *failFormat);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *stream() { return stream_; }
    const std::string &path() const { return path_; }
    void write(const void *data, std::size_t length);
    void write(std::string_view text) { write(text.data(), text.size()); }
    // Closes the file and moves it into place; stops with the creation code
    // when the disk refuses.
    void commit();

private:
    static void discard(void *self);
    std::string path_;
    std::string temp_;
    const char *failFormat_;
    std::FILE *stream_ = nullptr;
};

} // namespace quarry
