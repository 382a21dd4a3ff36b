#include "quarry/frame/files.hpp"

#include "quarry/cstring.hpp"
#include "quarry/frame/failure.hpp"
#include "quarry/frame/hexfield.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace quarry {

void stop_with_code(const char *format, std::string_view path)
{
    std::string p(path);
    qz_stop_with_code(CString::Format(format, p.c_str()).c_str());
}

void stop_damaged_table(std::string_view path, std::string_view detail)
{
    std::string p(path), d(detail);
    qz_stop_with_code(CString::Format("Code 109 - damaged table in %s: %s", p.c_str(), d.c_str()).c_str());
}

void stop_invalid_header(InputFile &file, const char *format)
{
    std::string path = file.path();
    file.close();
    stop_with_code(format, path);
}

bool seek_to(std::FILE *stream, uint64_t offset)
{
    return qz_file_seek(stream, offset) == 0;
}

uint64_t stream_size(std::FILE *stream)
{
    const int64_t end = qz_file_size(stream);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

bool copy_blocks(std::FILE *from, uint64_t length, const std::function<void(const char *, std::size_t)> &sink)
{
    constexpr uint64_t kBlock = 1 << 20;
    std::vector<char> block(static_cast<std::size_t>(length < kBlock ? length : kBlock));
    for (uint64_t left = length; left > 0;) {
        const std::size_t chunk = static_cast<std::size_t>(left < block.size() ? left : block.size());
        if (std::fread(block.data(), 1, chunk, from) != chunk)
            return false;
        sink(block.data(), chunk);
        left -= chunk;
        qz_pump_messages();
    }
    return true;
}

// ---- InputFile ---------------------------------------------------------------

InputFile::InputFile(std::string path, const char *failFormat) : path_(std::move(path))
{
    errno = 0;
    stream_ = std::fopen(path_.c_str(), "rb");
    if (!stream_)
        stop_for_file(failFormat, path_, errno);
    // A folder opens on some systems, but holds nothing to read.
    std::error_code ec;
    if (std::filesystem::is_directory(path_, ec)) {
        close();
        stop_for_file(failFormat, path_, EISDIR);
    }
    size_ = stream_size(stream_);
}

InputFile::~InputFile() { close(); }

void InputFile::close()
{
    if (stream_)
        std::fclose(stream_);
    stream_ = nullptr;
    for (Window &w : windows_)
        w.bytes.clear();
}

bool InputFile::try_read(uint64_t offset, void *buffer, std::size_t length)
{
    constexpr uint64_t kWindow = 16 << 10, kAlign = 4096;
    if (!stream_ || !holds(offset, length))
        return false;
    if (length == 0)
        return true;
    if (length > kWindow - kAlign)
        return seek_to(stream_, offset) && std::fread(buffer, 1, length, stream_) == length;
    Window *use = nullptr;
    for (Window &w : windows_) {
        if (offset >= w.at && offset + length <= w.at + w.bytes.size())
            use = &w;
    }
    if (!use) {
        use = &windows_[0];
        for (Window &w : windows_) {
            if (w.lastUse < use->lastUse)
                use = &w;
        }
        use->at = offset / kAlign * kAlign;
        use->bytes.resize(static_cast<std::size_t>(std::min(kWindow, size_ - use->at)));
        if (!seek_to(stream_, use->at) || std::fread(use->bytes.data(), 1, use->bytes.size(), stream_) != use->bytes.size()) {
            use->bytes.clear();
            return false;
        }
    }
    use->lastUse = ++uses_;
    std::memcpy(buffer, use->bytes.data() + (offset - use->at), length);
    return true;
}

void InputFile::read(uint64_t offset, void *buffer, std::size_t length, std::string_view what)
{
    if (try_read(offset, buffer, length))
        return;
    char detail[64];
    std::snprintf(detail, sizeof detail, " at 0x%llX lies past the end of the file",
                  static_cast<unsigned long long>(offset));
    stop_damaged_table(path_, std::string(what) + detail);
}

uint32_t InputFile::le32(uint64_t offset, std::string_view what)
{
    unsigned char bytes[4];
    read(offset, bytes, 4, what);
    return get_le32(bytes);
}

uint64_t InputFile::require_table(uint64_t start, uint64_t count, uint64_t entrySize)
{
    const uint64_t end = start + entrySize * count; // counts are 32-bit, entries small: no overflow
    if (!holds(0, end))
        stop_damaged_table(path_, "the entry count " + std::to_string(count) + " describes a table longer than the file");
    return end;
}

bool InputFile::starts_with(std::string_view signature)
{
    std::string head(signature.size(), '\0');
    return try_read(0, head.data(), head.size()) && head == signature;
}

bool InputFile::ends_with(std::string_view mark)
{
    std::string tail(mark.size(), '\0');
    return size_ >= mark.size() && try_read(size_ - mark.size(), tail.data(), tail.size()) && tail == mark;
}

void require_member_in(std::string_view table, const InputFile *holder, uint64_t offset, uint64_t size,
                       std::string_view what)
{
    std::string problem;
    if (holder && !holder->holds(offset, size))
        problem = "reaches past the end of " + (holder->path() == table ? std::string("the file") : holder->path());
    else if (offset > UINT32_MAX || size > UINT32_MAX)
        problem = "lies beyond what a 32-bit list field holds";
    if (problem.empty())
        return;
    char detail[96];
    std::snprintf(detail, sizeof detail, " (0x%llX bytes at 0x%llX) ", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(offset));
    stop_damaged_table(table, std::string(what) + detail + problem);
}

std::string InputFile::name_at(uint64_t offset, std::size_t maxLength, std::string_view terminators, bool &ended)
{
    std::string name;
    ended = false;
    if (!stream_ || offset >= size_)
        return name;
    uint64_t available = size_ - offset;
    std::size_t want = maxLength < available ? maxLength + 1 : static_cast<std::size_t>(available);
    std::string bytes(want, '\0');
    if (!try_read(offset, bytes.data(), want))
        return name;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\0' || terminators.find(c) != std::string_view::npos) {
            ended = i <= maxLength;
            return name;
        }
        if (i == maxLength)
            break;
        name += c;
    }
    return name;
}

std::string InputFile::terminated_name(uint64_t offset, std::size_t maxLength, std::string_view what,
                                       std::string_view terminators)
{
    bool ended = false;
    std::string name = name_at(offset, maxLength, terminators, ended);
    if (!ended) {
        char detail[96];
        std::snprintf(detail, sizeof detail, " at 0x%llX has no NUL within %zu bytes or before the end of the file",
                      static_cast<unsigned long long>(offset), maxLength + 1);
        stop_damaged_table(path_, std::string(what) + detail);
    }
    return name;
}

// ---- TableRegion ---------------------------------------------------------------

TableRegion::TableRegion(InputFile &file, uint64_t start, uint64_t size, std::string_view what)
    : file_(file), start_(start), size_(size)
{
    if (!file.holds(start, size))
        stop_damaged_table(file.path(), std::string(what) + " (" + hex_text(size) + " bytes at " + hex_text(start) +
                                            ") reaches past the end of the file");
}

TableRegion TableRegion::to_end(InputFile &file, uint64_t start, std::string_view what)
{
    if (start > file.size())
        stop_damaged_table(file.path(), std::string(what) + " at " + hex_text(start) + " begins past the end of the file");
    return TableRegion(file, start, file.size() - start, what);
}

void TableRegion::read(uint64_t at, void *buffer, std::size_t length, std::string_view what)
{
    if (!holds(at, length) || !file_.try_read(start_ + at, buffer, length))
        stop_damaged_table(file_.path(),
                           std::string(what) + " at table offset " + hex_text(at) + " lies past the end of the table");
}

uint32_t TableRegion::le32(uint64_t at, std::string_view what)
{
    unsigned char bytes[4];
    read(at, bytes, 4, what);
    return get_le32(bytes);
}

uint16_t TableRegion::le16(uint64_t at, std::string_view what)
{
    unsigned char bytes[2];
    read(at, bytes, 2, what);
    return get_le16(bytes);
}

std::string TableRegion::name_at(uint64_t at, std::size_t maxLength, bool &ended)
{
    ended = false;
    if (at >= size_)
        return {};
    // The NUL itself must lie in the table: at most size - at - 1 characters.
    const uint64_t room = size_ - at - 1;
    return file_.name_at(start_ + at, room < maxLength ? static_cast<std::size_t>(room) : maxLength, {}, ended);
}

std::string TableRegion::terminated_name(uint64_t at, std::size_t maxLength, std::string_view what)
{
    bool ended = false;
    std::string name = name_at(at, maxLength, ended);
    if (!ended)
        stop_damaged_table(file_.path(), std::string(what) + " does not end within the table and " +
                                             std::to_string(maxLength) + " characters");
    return name;
}

void TableRegion::copy_to(OutputFile &copy)
{
    if (!seek_to(file_.stream(), start_) ||
        !copy_blocks(file_.stream(), size_, [&](const char *bytes, std::size_t length) { copy.write(bytes, length); }))
        stop_damaged_table(file_.path(), "the table cannot be read");
}

std::vector<NamedEntry> read_named_entries(TableRegion &table, InputFile &big, uint64_t first, uint64_t count,
                                           uint64_t tailSize, std::size_t maxName)
{
    // Every entry holds at least its two words, a NUL and its tail.
    if (!table.holds(first, (8 + 1 + tailSize) * count))
        stop_damaged_table(big.path(), "the entry count " + std::to_string(count) +
                                           " describes a table longer than the file");
    std::vector<NamedEntry> entries;
    uint64_t position = first;
    for (uint64_t i = 0; i < count; ++i) {
        const std::string what = "entry " + std::to_string(i);
        if (position > UINT32_MAX)
            stop_damaged_table(big.path(), what + " lies beyond what a 32-bit list field holds");
        NamedEntry entry;
        entry.position = static_cast<uint32_t>(position);
        entry.offset = table.le32(position, what);
        entry.size = table.le32(position + 4, what);
        big.require_member(entry.offset, entry.size, what);
        entry.name = table.terminated_name(position + 8, maxName, "the name of " + what);
        position += 8 + entry.name.size() + 1 + tailSize;
        entries.push_back(std::move(entry));
    }
    return entries;
}

uint32_t position_after_header(InputFile &big, uint32_t offset, uint32_t size, uint32_t headerSize,
                               std::string_view what)
{
    if (size > 0 && offset < headerSize)
        stop_damaged_table(big.path(), std::string(what) + " overlaps the header at the start of the file");
    return offset < headerSize ? headerSize : offset;
}

// ---- OutputFile ----------------------------------------------------------------

std::string suffixed_name(const std::string &path, std::string_view suffix)
{
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t nameLength = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    if (nameLength + suffix.size() <= kLongestFileName)
        return path + std::string(suffix);
    // FNV-1a of the whole path: files of long names written at the same time
    // (the part files of one archive) each get a name of their own.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : path)
        hash = (hash ^ c) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return path.substr(0, slash + 1) + "long-name-" + text + std::string(suffix);
}

std::string temporary_name(const std::string &path) { return suffixed_name(path, ".quarry-tmp"); }

OutputFile::OutputFile(std::string path, const char *failFormat)
    : path_(std::move(path)), temp_(temporary_name(path_)), failFormat_(failFormat)
{
    errno = 0;
    stream_ = std::fopen(temp_.c_str(), "w+b"); // readable too: a table patch reads back what it changes
    watch();
}

OutputFile::OutputFile(std::string path, CopyOf copy, const char *failFormat)
    : path_(std::move(path)), temp_(temporary_name(path_)), failFormat_(failFormat)
{
    errno = 0;
    if (qz_copy_file(copy.source.c_str(), temp_.c_str(), nullptr, nullptr) == QZ_COPY_OK)
        stream_ = std::fopen(temp_.c_str(), "r+b");
    if (!stream_) {
        error_ = errno;
        std::remove(temp_.c_str());
    }
    watch();
}

void OutputFile::watch()
{
    if (!stream_) {
        fail();
        return;
    }
    pending_ = true;
    qz_push_stop_cleanup(&OutputFile::discard, this);
}

OutputFile::~OutputFile() { drop(); }

void OutputFile::drop()
{
    if (pending_) {
        qz_pop_stop_cleanup(&OutputFile::discard, this);
        discard(this);
    }
}

bool OutputFile::fail()
{
    if (!error_)
        error_ = errno; // before the clean-up's calls change it
    drop();
    if (failFormat_)
        stop_for_file(failFormat_, path_, error_, next_step_for(error_));
    return false;
}

void OutputFile::discard(void *self)
{
    auto *file = static_cast<OutputFile *>(self);
    if (file->stream_) {
        std::fclose(file->stream_);
        file->stream_ = nullptr;
    }
    if (file->pending_) {
        file->pending_ = false;
        std::remove(file->temp_.c_str());
    }
}

bool OutputFile::write(const void *data, std::size_t length)
{
    if (length && (!stream_ || std::fwrite(data, 1, length, stream_) != length)) {
        error_ = errno;
        return fail();
    }
    return true;
}

bool OutputFile::finish()
{
    if (!stream_)
        return pending_;
    bool ok = std::fflush(stream_) == 0;
    if (!ok)
        error_ = errno;
    if (std::fclose(stream_) != 0 && ok) {
        ok = false;
        error_ = errno;
    }
    stream_ = nullptr;
    return ok || fail();
}

bool OutputFile::commit()
{
    if (!finish())
        return false;
    if (!pending_)
        return true;
    qz_pop_stop_cleanup(&OutputFile::discard, this);
    pending_ = false;
    if (qz_replace_file(temp_.c_str(), path_.c_str()) != 0) {
        error_ = errno;
        std::remove(temp_.c_str());
        return fail();
    }
    return true;
}

} // namespace quarry
