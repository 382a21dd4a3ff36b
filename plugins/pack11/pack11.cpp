// RWS audio streams (PS2, Xbox): a header chunk with a table of sub-streams,
// then their data from a data start that the header gives.
//
//   0           chunk id 0x80D (0D 08 00 00)
//   4           chunk size: file length - 12 (rewritten on rebuild)
//   56          entry count N
//   80          data start D
//   104         stream name, NUL-terminated
//   128 + 32*i  entry i: 16 bytes, size, offset from D, 8 bytes
//   2040        data chunk size: file length - 2048 (rewritten on rebuild)
//
// A list line's table position is the entry's size word; the offset from D
// follows it. Members are named after the stream: MUSIC_0000.vag, …
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/writers.hpp"
#include "quarry/platform.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr uint64_t kTableStart = 128;
constexpr uint64_t kEntrySize = 32;
constexpr uint64_t kSizeInEntry = 16;
constexpr uint64_t kDataStartWord = 80;
constexpr uint64_t kStreamName = 104;
constexpr uint64_t kDataChunkSize = 2040;
constexpr std::size_t kNameMax = 2047;

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile big(paths.bigFile());
    if (!big.starts_with(std::string("\x0D\x08\x00\x00", 4)))
        quarry::stop_invalid_header(big);
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());

    const uint64_t dataStart = big.le32(kDataStartWord, "the data start");
    const uint64_t count = big.le32(56, "the entry count"); // a stream without entries is listed empty
    std::string stream = big.terminated_name(kStreamName, kNameMax, "the stream name");
    // Spaces and backslashes become "_"; so do "/" and ":", which would add a
    // folder or name a drive on Windows.
    for (char &c : stream)
        if (c == ' ' || c == '\\' || c == '/' || c == ':')
            c = '_';
    const uint64_t tableEnd = big.require_table(kTableStart, count, kEntrySize);
    // Rebuild LBA writes the table and the data chunk size at 2040: they stay in the leading part.
    const uint32_t headerSize = static_cast<uint32_t>(std::max<uint64_t>(tableEnd, kDataChunkSize + 4));

    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t position = kTableStart + kEntrySize * i + kSizeInEntry;
        const uint32_t size = big.le32(position, "an entry");
        const uint64_t offset = dataStart + big.le32(position + 4, "an entry");
        const std::string entry = "entry " + std::to_string(i);
        big.require_member(offset, size, entry);
        const uint32_t record = quarry::position_after_header(big, static_cast<uint32_t>(offset), size, headerSize, entry);
        char number[16];
        std::snprintf(number, sizeof number, "_%04u.vag", static_cast<unsigned>(i));
        list.add(static_cast<uint32_t>(offset), size, static_cast<uint32_t>(position), stream + number);
        records.add(record);
        qz_pump_messages();
    }
    quarry::commit_together(records, list);
}

void rebuild(const quarry::PluginPaths &paths)
{
    quarry::RelinkOptions options(3, [](const quarry::ListLine &line) {
        return quarry::write_two_words(line.position, line.size, line.position + 4, line.offset);
    });
    options.dataBaseAt = kDataStartWord;
    options.headerWords = {quarry::length_less(4, 12), quarry::length_less(kDataChunkSize, 2048)};
    quarry::relink_into_archive(paths, paths.rebuiltArchive(), options);
}

const quarry::PluginInfo kInfo{
    .openFilter = quarry::filter_text({"RWS File(*.RWS)", "*.RWS"}),
    .paddingUnit = 2048,
    .openMode = QUARRY_OPEN_BIG_FILE,
    .description = "PS2_XBOX Generic *.RWS",
};

// The header chunk id 0x80D, the stream name and the table with its members
// inside the file.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    quarry::ProbeFile big(folder + name);
    if (!big.starts_with(std::string_view("\x0D\x08\x00\x00", 4)))
        return quarry::Probe::none();
    uint32_t dataStart = 0, count = 0;
    std::string stream;
    if (!big.le32(kDataStartWord, dataStart) || !big.le32(56, count) || !big.name_at(kStreamName, kNameMax, stream) ||
        !big.holds(kTableStart, kEntrySize * uint64_t(count)))
        return quarry::Probe::claim(45, "RWS header chunk id, but the table does not fit");
    const auto check = quarry::check_entry_table(
        big, count, {kTableStart, kEntrySize, kSizeInEntry + 4, kSizeInEntry, dataStart}, big.size(), 0);
    if (count != 0 && !check.fits_all())
        return quarry::Probe::claim(45, "RWS header chunk id, but the entries do not fit");
    return quarry::Probe::claim(95, "RWS header chunk id, stream name and table fit");
}

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_KEEP_PLACES()
