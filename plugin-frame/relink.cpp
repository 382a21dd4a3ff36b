#include "quarry/frame/relink.hpp"

#include "quarry/cstring.hpp"
#include "quarry/frame/failure.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace quarry {

namespace {

// The step that makes a missing input of Rebuild LBA.
enum class MadeBy { None, ExtractLba, RebuildFiles };

FilePtr open_or_stop(const std::string &path, const char *mode, const char *failFormat, MadeBy madeBy = MadeBy::None)
{
    errno = 0;
    FilePtr file(std::fopen(path.c_str(), mode));
    if (!file) {
        const int error = errno;
        const char *next = error != ENOENT                ? ""
                           : madeBy == MadeBy::ExtractLba   ? next_step::kRecordFileAgain
                           : madeBy == MadeBy::RebuildFiles ? next_step::kRebuildFilesFirst
                                                            : "";
        stop_for_file(failFormat, path, error, next);
    }
    return file;
}


[[noreturn]] void stop_bad_line(const std::string &relinkPath, long lineNumber, const std::string &detail)
{
    qz_stop_with_code(
        CString::Format("Code 409 - bad relink line %ld in %s: %s", lineNumber, relinkPath.c_str(), detail.c_str())
            .c_str());
}

// The file the relink lines are written into, as the checks need it.
struct Target {
    const std::string &path;
    uint64_t size;
    uint32_t base; // the data base, 0 for tables of file offsets
};

std::string hex_at(const char *what, uint64_t offset)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s at 0x%llX", what, static_cast<unsigned long long>(offset));
    return text;
}

// The data base word of the target, read before anything is written.
uint32_t read_data_base(std::FILE *target, uint64_t size, const std::string &targetPath, const RelinkOptions &options)
{
    if (!options.dataBaseAt)
        return 0;
    const uint64_t at = *options.dataBaseAt;
    unsigned char word[4];
    if (at > size || size - at < 4 || !seek_to(target, at) || std::fread(word, 1, 4, target) != 4)
        stop_damaged_table(targetPath, hex_at("the data base", at) + " lies past the end of the file");
    return get_le32(word);
}

bool lies_inside(uint64_t position, std::size_t length, uint64_t size)
{
    return length <= size && position <= size - length;
}

// Reads the relink list up to `recordCount` lines (or the first line shorter
// than 8 characters) and turns every line into the bytes it writes. Nothing is
// written here: a bad line stops before the target is touched. `members`,
// when given, gets every line's member as offset and size.
std::vector<RelinkWrite> collect_writes(std::FILE *relink, const std::string &relinkPath, uint64_t recordCount,
                                        const Target &target, const RelinkOptions &options,
                                        std::vector<std::pair<uint64_t, uint64_t>> *members = nullptr)
{
    std::vector<RelinkWrite> writes;
    ListReader reader(relink);
    std::string text;
    ListLine line;
    for (uint64_t i = 0; i < recordCount && reader.next(text); ++i) {
        if (text.size() < 8)
            break;
        if (parse_list_line(text, options.fieldCount, line) != LineParse::Ok)
            stop_bad_line(relinkPath, reader.lineNumber(),
                          options.fieldCount == 4 ? "it is not in the form XXXXXXXX|XXXXXXXX|XXXXXXXX|XXXXXXXX|name"
                                                  : "it is not in the form XXXXXXXX|XXXXXXXX|XXXXXXXX|name");
        if (members)
            members->emplace_back(line.offset, line.size);
        if (options.dataBaseAt) {
            if (line.offset < target.base) {
                char detail[96];
                std::snprintf(detail, sizeof detail, "offset 0x%08X lies below the data base 0x%08X of ",
                              static_cast<unsigned>(line.offset), static_cast<unsigned>(target.base));
                stop_bad_line(relinkPath, reader.lineNumber(), detail + target.path);
            }
            line.offset -= target.base;
        }
        RelinkWrite write = options.encode(line);
        if (!write.refusal.empty())
            stop_bad_line(relinkPath, reader.lineNumber(), write.refusal);
        if (!lies_inside(write.position, write.length, target.size)) {
            char detail[96];
            std::snprintf(detail, sizeof detail, "table position 0x%08llX lies outside ",
                          static_cast<unsigned long long>(write.position));
            stop_bad_line(relinkPath, reader.lineNumber(), detail + target.path);
        }
        writes.push_back(write);
    }
    return writes;
}

// The header words, each checked against the target's length: a word past the
// end, or a length less its value that the word cannot hold (below 0 or at 4 GiB
// and more), stops before anything is written.
void add_header_words(std::vector<RelinkWrite> &writes, const Target &target, const RelinkOptions &options)
{
    for (const HeaderWord &word : options.headerWords) {
        if (!lies_inside(word.position, 4, target.size))
            stop_damaged_table(target.path, hex_at("the header word", word.position) + " lies past the end of the file");
        uint64_t value = word.value;
        if (word.lengthLess) {
            if (target.size < word.value || target.size - word.value > UINT32_MAX) {
                char detail[160];
                std::snprintf(detail, sizeof detail, "the file's length 0x%llX less 0x%X does not fit the header word at 0x%llX",
                              static_cast<unsigned long long>(target.size), static_cast<unsigned>(word.value),
                              static_cast<unsigned long long>(word.position));
                stop_damaged_table(target.path, detail);
            }
            value = target.size - word.value;
        }
        RelinkWrite write;
        write.position = word.position;
        put_le32(write.bytes, static_cast<uint32_t>(value));
        write.length = 4;
        writes.push_back(write);
    }
}

// Writes the runs of bytes one write changes, stepping over the kept ones,
// into `bytes`, which holds the target from `base` on.
void apply_in_memory(const RelinkWrite &write, unsigned char *bytes, uint64_t base)
{
    unsigned char *at = bytes + (write.position - base);
    for (std::size_t i = 0; i < write.length; ++i) {
        if (!(write.keep & (1u << i)))
            at[i] = write.bytes[i];
    }
}

// The same, one seek and write per run, straight into the target.
void apply_to_file(std::FILE *target, const RelinkWrite &write, const std::string &targetPath, const char *failFormat)
{
    for (std::size_t from = 0; from < write.length;) {
        if (write.keep & (1u << from)) {
            ++from;
            continue;
        }
        std::size_t to = from;
        while (to < write.length && !(write.keep & (1u << to)))
            ++to;
        if (!seek_to(target, write.position + from) || std::fwrite(write.bytes + from, 1, to - from, target) != to - from)
            stop_writing(failFormat, targetPath);
        from = to;
    }
}

// The writes go in order. Those that follow one another within a window of
// the target (a table's entries, mostly) are made in a copy of the window's
// bytes, read once and written back once, instead of a seek and a write each.
void apply_writes(std::FILE *target, const std::string &targetPath, const std::vector<RelinkWrite> &writes,
                  const char *failFormat)
{
    constexpr uint64_t kWindow = 256 << 10;
    std::vector<unsigned char> window;
    for (std::size_t first = 0; first < writes.size();) {
        qz_pump_messages();
        const uint64_t start = writes[first].position;
        uint64_t end = start;
        std::size_t next = first;
        while (next < writes.size() && writes[next].position >= start &&
               writes[next].position + writes[next].length <= start + kWindow) {
            end = std::max<uint64_t>(end, writes[next].position + writes[next].length);
            ++next;
        }
        if (next == first) // one write longer than the window cannot be: entries are at most 32 bytes
            ++next;
        window.resize(static_cast<std::size_t>(end - start));
        // A stream open only for writing refuses the read; a failed seek is
        // a failed write of what the stream held.
        if (next - first > 1 && !seek_to(target, start))
            stop_writing(failFormat, targetPath);
        if (next - first > 1 && std::fread(window.data(), 1, window.size(), target) == window.size()) {
            for (std::size_t i = first; i < next; ++i)
                apply_in_memory(writes[i], window.data(), start);
            if (!seek_to(target, start) || std::fwrite(window.data(), 1, window.size(), target) != window.size())
                stop_writing(failFormat, targetPath);
        } else {
            std::clearerr(target);
            for (std::size_t i = first; i < next; ++i)
                apply_to_file(target, writes[i], targetPath, failFormat);
        }
        first = next;
    }
    if (std::fflush(target) != 0)
        stop_writing(failFormat, targetPath);
}

uint64_t record_count_of(std::FILE *recordFile) { return record_count(stream_size(recordFile)); }

// The rebuilt archive while a table is appended to it: on a stop, and on a
// failure to close it, the archive is cut back to its old length and its
// first word written back, as it was before.
class AppendInProgress {
public:
    AppendInProgress(std::FILE *stream, std::string path, uint64_t oldLength, const unsigned char oldWord[4])
        : stream_(stream), path_(std::move(path)), oldLength_(oldLength)
    {
        std::memcpy(oldWord_, oldWord, 4);
        qz_push_stop_cleanup(&AppendInProgress::undo, this);
    }
    ~AppendInProgress()
    {
        if (stream_)
            std::fclose(stream_);
    }
    AppendInProgress(const AppendInProgress &) = delete;
    AppendInProgress &operator=(const AppendInProgress &) = delete;

    std::FILE *stream() { return stream_; }
    // Closes the archive; true when every byte reached the disk.
    bool finish()
    {
        std::FILE *stream = stream_;
        stream_ = nullptr;
        if (std::fclose(stream) == 0) {
            qz_pop_stop_cleanup(&AppendInProgress::undo, this);
            return true;
        }
        return false; // the cleanup stays registered: the stop that follows undoes the append
    }

private:
    static void undo(void *self)
    {
        auto *append = static_cast<AppendInProgress *>(self);
        if (append->stream_)
            std::fclose(append->stream_);
        append->stream_ = nullptr;
        std::error_code ec;
        std::filesystem::resize_file(append->path_, append->oldLength_, ec);
        if (std::FILE *again = std::fopen(append->path_.c_str(), "r+b")) {
            std::fwrite(append->oldWord_, 1, 4, again);
            std::fclose(again);
        }
    }
    std::FILE *stream_;
    std::string path_;
    uint64_t oldLength_;
    unsigned char oldWord_[4];
};

[[noreturn]] void stop_cannot_append(const std::string &targetPath, const char *why)
{
    qz_stop_with_code(
        CString::Format("Code 410 - the table cannot be appended to %s: %s", targetPath.c_str(), why).c_str());
}

// Where the rebuilt archive still holds the old table, untouched, at the place
// its first word names (a keep-places repack copied the old archive): that
// place, when no member lies in it and, unless the table's size is stored
// apart (`options.tableSized`), the table still ends the file. 0 otherwise.
uint64_t table_left_in_place(std::FILE *target, InputFile &copy, const std::vector<std::pair<uint64_t, uint64_t>> &members,
                             const RelinkOptions &options)
{
    unsigned char word[4];
    const uint64_t length = stream_size(target), size = copy.size();
    if (!seek_to(target, 0) || std::fread(word, 1, 4, target) != 4)
        return 0;
    const uint64_t at = get_le32(word);
    if (at < 4 || size == 0 || !lies_inside(at, 0, length) || size > length - at ||
        (!options.tableSized && at + size != length))
        return 0;
    for (const auto &[offset, bytes] : members) {
        if (bytes > 0 && offset < at + size && at < offset + bytes)
            return 0;
    }
    std::vector<char> old(1 << 16), kept(1 << 16);
    for (uint64_t done = 0; done < size;) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(size - done, old.size()));
        if (!seek_to(target, at + done) || std::fread(kept.data(), 1, chunk, target) != chunk)
            return 0;
        copy.read(done, old.data(), chunk, "the table copy");
        if (std::memcmp(old.data(), kept.data(), chunk) != 0)
            return 0;
        done += chunk;
    }
    return at;
}

} // namespace

RelinkWrite write_two_words(uint64_t firstAt, uint32_t first, uint64_t secondAt, uint32_t second)
{
    RelinkWrite write;
    write.position = std::min(firstAt, secondAt);
    const uint64_t end = std::max(firstAt, secondAt) + 4;
    if (end - write.position > sizeof write.bytes) {
        write.refusal = "the entry's two words lie too far apart";
        return write;
    }
    write.length = static_cast<std::size_t>(end - write.position);
    write.keep = write.length == 32 ? 0xFFFFFFFFu : (1u << write.length) - 1;
    for (auto [at, value] : {std::pair{firstAt, first}, {secondAt, second}}) {
        const std::size_t from = static_cast<std::size_t>(at - write.position);
        put_le32(write.bytes + from, value);
        write.keep &= ~(0xFu << from);
    }
    return write;
}

RelinkWrite write_offset_and_size(const ListLine &line)
{
    RelinkWrite write;
    write.position = line.position;
    put_le32(write.bytes, line.offset);
    put_le32(write.bytes + 4, line.size);
    write.length = 8;
    return write;
}

std::string unit_refusal(uint32_t offset, uint32_t unit)
{
    if (offset % unit == 0)
        return {};
    char text[80];
    std::snprintf(text, sizeof text, "the offset 0x%08X is not a multiple of %u bytes", offset, unit);
    return text;
}

std::size_t relink_into_archive(const PluginPaths &paths, const std::string &targetPath, const RelinkOptions &options)
{
    static const char kTargetFail[] = "Code 401 - Error Opening %s";
    FilePtr target = open_or_stop(targetPath, "r+b", kTargetFail, MadeBy::RebuildFiles);
    const std::string relinkPath = paths.relinkList();
    FilePtr relink = open_or_stop(relinkPath, "rb", "Code 402 - Error Opening %s", MadeBy::RebuildFiles);
    FilePtr records = open_or_stop(paths.recordFile(), "rb", "Code 404- Error Opening %s", MadeBy::ExtractLba);

    const uint64_t size = stream_size(target.get());
    const Target into{targetPath, size, read_data_base(target.get(), size, targetPath, options)};
    std::vector<RelinkWrite> writes =
        collect_writes(relink.get(), relinkPath, record_count_of(records.get()), into, options);
    const std::size_t lines = writes.size();
    add_header_words(writes, into, options);
    apply_writes(target.get(), targetPath, writes, kTargetFail);
    records.reset();
    if (std::fclose(target.release()) != 0)
        stop_writing(kTargetFail, targetPath);
    return lines;
}

std::size_t two_file_table_patch(const PluginPaths &paths, const RelinkOptions &options)
{
    static const char kTableFail[] = "Code 405- Error Opening %s";
    const char *rebuiltFail = options.accumulate ? "Code 403 - Error Opening %s" : "Code 401 - Error Opening %s";
    const std::string relinkPath = paths.relinkList();
    const std::string rebuiltPath = paths.rebuiltTable();
    FilePtr relink = open_or_stop(relinkPath, "rb", "Code 402 - Error Opening %s", MadeBy::RebuildFiles);
    FilePtr gathered; // the changes of earlier rebuilds, for a shared table file
    if (options.accumulate)
        gathered = open_or_stop(rebuiltPath, "r+b", rebuiltFail);
    FilePtr records = open_or_stop(paths.recordFile(), "rb", "Code 404- Error Opening %s", MadeBy::ExtractLba);
    InputFile table(paths.tableFile(), kTableFail);

    // The bytes the patch starts from: a fresh copy of the table file, or the
    // rebuilt table file as the earlier rebuilds left it.
    std::FILE *base = table.stream();
    uint64_t baseSize = table.size();
    const char *baseFail = kTableFail;
    std::string basePath = table.path();
    if (gathered && stream_size(gathered.get()) > 0) {
        base = gathered.get();
        baseSize = stream_size(base);
        baseFail = rebuiltFail;
        basePath = rebuiltPath;
    }

    const uint32_t dataBase = options.dataBaseAt ? table.le32(*options.dataBaseAt, "the data base") : 0;
    const Target into{rebuiltPath, baseSize, dataBase};
    std::vector<RelinkWrite> writes =
        collect_writes(relink.get(), relinkPath, record_count_of(records.get()), into, options);
    const std::size_t lines = writes.size();
    add_header_words(writes, into, options);

    OutputFile rebuilt(rebuiltPath, rebuiltFail);
    if (!seek_to(base, 0) ||
        !copy_blocks(base, baseSize, [&](const char *bytes, std::size_t length) { rebuilt.write(bytes, length); }))
        stop_with_code(baseFail, basePath);
    gathered.reset(); // closed before the patched copy takes its place
    apply_writes(rebuilt.stream(), rebuiltPath, writes, rebuiltFail);
    rebuilt.commit();
    return lines;
}

std::size_t append_table_copy(const PluginPaths &paths, const RelinkOptions &options)
{
    static const char kTargetFail[] = "Code 401 - Error Opening %s";
    const std::string targetPath = paths.rebuiltArchive();
    FilePtr target = open_or_stop(targetPath, "r+b", kTargetFail, MadeBy::RebuildFiles);
    const std::string relinkPath = paths.relinkList();
    FilePtr relink = open_or_stop(relinkPath, "rb", "Code 402 - Error Opening %s", MadeBy::RebuildFiles);
    InputFile copy(paths.tableCopy(), "Code 403 - Error Opening %s");
    FilePtr records = open_or_stop(paths.recordFile(), "rb", "Code 404- Error Opening %s", MadeBy::ExtractLba);

    const Target into{copy.path(), copy.size(), 0};
    std::vector<std::pair<uint64_t, uint64_t>> members;
    std::vector<RelinkWrite> writes =
        collect_writes(relink.get(), relinkPath, record_count_of(records.get()), into, options, &members);
    records.reset();
    relink.reset();

    if (const uint64_t at = table_left_in_place(target.get(), copy, members, options); at != 0) {
        for (RelinkWrite &write : writes)
            write.position += at;
        apply_writes(target.get(), targetPath, writes, kTargetFail);
        if (std::fclose(target.release()) != 0)
            stop_writing(kTargetFail, targetPath);
        copy.close();
        std::remove(copy.path().c_str());
        return writes.size();
    }

    // The table begins where the archive ends now; the first word must name
    // that place and must not be part of the table itself.
    const uint64_t tableStart = stream_size(target.get());
    unsigned char oldWord[4];
    if (tableStart < 4 || !seek_to(target.get(), 0) || std::fread(oldWord, 1, 4, target.get()) != 4)
        stop_cannot_append(targetPath, "it is shorter than the 4-byte word that points at the table");
    if (tableStart > UINT32_MAX)
        stop_cannot_append(targetPath, "it is longer than the 32-bit word that points at the table reaches");

    AppendInProgress append(target.release(), targetPath, tableStart, oldWord);
    if (!seek_to(append.stream(), tableStart))
        stop_writing(kTargetFail, targetPath);
    if (!seek_to(copy.stream(), 0) ||
        !copy_blocks(copy.stream(), copy.size(), [&](const char *bytes, std::size_t length) {
            if (std::fwrite(bytes, 1, length, append.stream()) != length)
                stop_writing(kTargetFail, targetPath);
        }))
        stop_with_code("Code 403 - Error Opening %s", copy.path());
    for (RelinkWrite &write : writes)
        write.position += tableStart;
    apply_writes(append.stream(), targetPath, writes, kTargetFail);

    unsigned char word[4];
    put_le32(word, static_cast<uint32_t>(tableStart));
    if (!seek_to(append.stream(), 0) || std::fwrite(word, 1, 4, append.stream()) != 4 || !append.finish())
        stop_writing(kTargetFail, targetPath);

    copy.close();
    std::remove(copy.path().c_str());
    return writes.size();
}

} // namespace quarry
