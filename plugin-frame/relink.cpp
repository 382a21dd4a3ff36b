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
        if (!seek_to(target, write.position) || std::fwrite(write.bytes, 1, write.length, target) != write.length)
            stop_with_code(failFormat, targetPath);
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
    static const char kRebuiltFail[] = "Code 401 - Error Opening %s";
    const std::string relinkPath = paths.relinkList();
    FilePtr relink = open_or_stop(relinkPath, "rb", "Code 402 - Error Opening %s");
    FilePtr records = open_or_stop(paths.recordFile(), "rb", "Code 404- Error Opening %s");
    InputFile table(paths.tableFile(), "Code 405- Error Opening %s");
    const std::string rebuiltPath = paths.rebuiltTable();

    std::vector<RelinkWrite> writes = collect_writes(relink.get(), relinkPath, record_count_of(records.get()),
                                                     table.size(), rebuiltPath, options);

    OutputFile rebuilt(rebuiltPath, kRebuiltFail);
    std::vector<char> block(1 << 16);
    if (!seek_to(table.stream(), 0))
        stop_with_code("Code 405- Error Opening %s", table.path());
    for (uint64_t left = table.size(); left > 0;) {
        std::size_t chunk = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        if (std::fread(block.data(), 1, chunk, table.stream()) != chunk)
            stop_with_code("Code 405- Error Opening %s", table.path());
        rebuilt.write(block.data(), chunk);
        left -= chunk;
        qz_pump_messages();
    }
    apply_writes(rebuilt.stream(), rebuiltPath, writes, kRebuiltFail);
    rebuilt.commit();
    return writes.size();
}

} // namespace quarry
