#include "quarry/frame/relink.hpp"

#include "quarry/cstring.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/platform.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace quarry {

namespace {

struct FileCloser {
    void operator()(std::FILE *f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr open_or_stop(const std::string &path, const char *mode, const char *failFormat)
{
    FilePtr file(std::fopen(path.c_str(), mode));
    if (!file)
        stop_with_code(failFormat, path);
    return file;
}

[[noreturn]] void stop_bad_line(const std::string &relinkPath, long lineNumber, const std::string &detail)
{
    qz_stop_with_code(
        CString::Format("Code 409 - bad relink line %ld in %s: %s", lineNumber, relinkPath.c_str(), detail.c_str())
            .c_str());
}

// Reads the relink list up to `recordCount` lines (or the first line shorter
// than 8 characters) and turns every line into the bytes it writes. Nothing is
// written here: a bad line stops before the target is touched.
std::vector<RelinkWrite> collect_writes(std::FILE *relink, const std::string &relinkPath, uint64_t recordCount,
                                        uint64_t targetSize, const std::string &targetPath,
                                        const RelinkOptions &options)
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
        RelinkWrite write = options.encode(line);
        if (!write.refusal.empty())
            stop_bad_line(relinkPath, reader.lineNumber(), write.refusal);
        if (write.length > targetSize || write.position > targetSize - write.length) {
            char detail[96];
            std::snprintf(detail, sizeof detail, "table position 0x%08llX lies outside ",
                          static_cast<unsigned long long>(write.position));
            stop_bad_line(relinkPath, reader.lineNumber(), detail + targetPath);
        }
        writes.push_back(write);
    }
    return writes;
}

void apply_writes(std::FILE *target, const std::string &targetPath, const std::vector<RelinkWrite> &writes,
                  const char *failFormat)
{
    for (const RelinkWrite &write : writes) {
        qz_pump_messages();
        // Every run of bytes the line changes, stepping over the kept ones.
        for (std::size_t from = 0; from < write.length;) {
            if (write.keep & (1u << from)) {
                ++from;
                continue;
            }
            std::size_t to = from;
            while (to < write.length && !(write.keep & (1u << to)))
                ++to;
            if (!seek_to(target, write.position + from) ||
                std::fwrite(write.bytes + from, 1, to - from, target) != to - from)
                stop_with_code(failFormat, targetPath);
            from = to;
        }
    }
    if (std::fflush(target) != 0)
        stop_with_code(failFormat, targetPath);
}

uint64_t record_count_of(std::FILE *recordFile) { return record_count(stream_size(recordFile)); }

} // namespace

RelinkWrite write_offset_and_size(const ListLine &line)
{
    RelinkWrite write;
    write.position = line.position;
    put_le32(write.bytes, line.offset);
    put_le32(write.bytes + 4, line.size);
    write.length = 8;
    return write;
}

std::size_t relink_into_archive(const PluginPaths &paths, const std::string &targetPath, const RelinkOptions &options)
{
    static const char kTargetFail[] = "Code 401 - Error Opening %s";
    FilePtr target = open_or_stop(targetPath, "r+b", kTargetFail);
    const std::string relinkPath = paths.relinkList();
    FilePtr relink = open_or_stop(relinkPath, "rb", "Code 402 - Error Opening %s");
    FilePtr records = open_or_stop(paths.recordFile(), "rb", "Code 404- Error Opening %s");

    std::vector<RelinkWrite> writes = collect_writes(relink.get(), relinkPath, record_count_of(records.get()),
                                                     stream_size(target.get()), targetPath, options);
    apply_writes(target.get(), targetPath, writes, kTargetFail);
    records.reset();
    if (std::fclose(target.release()) != 0)
        stop_with_code(kTargetFail, targetPath);
    return writes.size();
}

std::size_t two_file_table_patch(const PluginPaths &paths, const RelinkOptions &options)
{
    static const char kTableFail[] = "Code 405- Error Opening %s";
    const char *rebuiltFail = options.accumulate ? "Code 403 - Error Opening %s" : "Code 401 - Error Opening %s";
    const std::string relinkPath = paths.relinkList();
    const std::string rebuiltPath = paths.rebuiltTable();
    FilePtr relink = open_or_stop(relinkPath, "rb", "Code 402 - Error Opening %s");
    FilePtr gathered; // the changes of earlier rebuilds, for a shared table file
    if (options.accumulate)
        gathered = open_or_stop(rebuiltPath, "r+b", rebuiltFail);
    FilePtr records = open_or_stop(paths.recordFile(), "rb", "Code 404- Error Opening %s");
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

    std::vector<RelinkWrite> writes =
        collect_writes(relink.get(), relinkPath, record_count_of(records.get()), baseSize, rebuiltPath, options);

    OutputFile rebuilt(rebuiltPath, rebuiltFail);
    std::vector<char> block(1 << 16);
    if (!seek_to(base, 0))
        stop_with_code(baseFail, basePath);
    for (uint64_t left = baseSize; left > 0;) {
        std::size_t chunk = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        if (std::fread(block.data(), 1, chunk, base) != chunk)
            stop_with_code(baseFail, basePath);
        rebuilt.write(block.data(), chunk);
        left -= chunk;
        qz_pump_messages();
    }
    gathered.reset(); // closed before the patched copy takes its place
    apply_writes(rebuilt.stream(), rebuiltPath, writes, rebuiltFail);
    rebuilt.commit();
    return writes.size();
}

} // namespace quarry
