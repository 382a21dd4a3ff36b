// PS2 VAG sound banks (Ultimate Spider-Man): one file of sound streams behind
// a signed header and a table of 40-byte entries.
//
//   24          data start (set to 2048 on rebuild)
//   28          data length (set to the file's length - 2048 on rebuild)
//   32          "STREAMS"
//   64          entry count N
//   264 + 40*i  entry i: size, 16 bytes, offset, 16 bytes
//
// A list line's table position is the entry's start, where the size lies; the
// offset lies 20 bytes after it, and the bytes between are left alone.
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/writers.hpp"
#include "quarry/platform.h"

#include <cstdio>
#include <string>

namespace {

constexpr uint64_t kTableStart = 264;
constexpr uint64_t kEntrySize = 40;
constexpr uint64_t kOffsetInEntry = 20;
constexpr uint32_t kDataStart = 2048;

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile big(paths.bigFile());
    char signature[7];
    if (!big.try_read(32, signature, sizeof signature) || std::string(signature, sizeof signature) != "STREAMS")
        quarry::stop_invalid_header(big);
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());

    // A bank without entries is listed empty.
    const uint64_t count = big.le32(64, "the entry count");
    const uint64_t tableEnd = big.require_table(kTableStart, count, kEntrySize);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t position = kTableStart + kEntrySize * i;
        const uint32_t size = big.le32(position, "an entry");
        const uint32_t offset = big.le32(position + kOffsetInEntry, "an entry");
        const std::string entry = "entry " + std::to_string(i);
        big.require_member(offset, size, entry);
        // Rebuild LBA writes the header and the table: they stay in the leading part.
        const uint32_t record =
            quarry::position_after_header(big, offset, size, static_cast<uint32_t>(tableEnd), entry);
        char name[32];
        std::snprintf(name, sizeof name, "file%04u.WAV", static_cast<unsigned>(i));
        list.add(offset, size, static_cast<uint32_t>(position), name);
        records.add(record);
        qz_pump_messages();
    }
    quarry::commit_together(records, list);
}

void rebuild(const quarry::PluginPaths &paths)
{
    quarry::RelinkOptions options(3, [](const quarry::ListLine &line) {
        return quarry::write_two_words(line.position, line.size, line.position + kOffsetInEntry, line.offset);
    });
    options.headerWords = {quarry::fixed_word(24, kDataStart), quarry::length_less(28, kDataStart)};
    quarry::relink_into_archive(paths, paths.rebuiltArchive(), options);
}

const quarry::PluginInfo kInfo{
    .openFilter = quarry::filter_text({"VAG File(*.VAG)", "*VOICE_EN.VAG;*MUSIC.VAG;*SCENE_EN.VAG;*MISC_EN.VAG;*SFX.VAG"}),
    .paddingUnit = 2048,
    .openMode = QUARRY_OPEN_BIG_FILE,
    .description = "PS2 Ultimate_Spider-Man_SOUND *.VAG",
};

// "STREAMS" at 32, and the table at 264 with its members inside the file.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    quarry::ProbeFile big(folder + name);
    if (!big.has_at(32, "STREAMS"))
        return quarry::Probe::none();
    uint32_t count = 0;
    if (!big.le32(64, count) || !big.holds(kTableStart, kEntrySize * uint64_t(count)))
        return quarry::Probe::claim(50, "STREAMS signature, but the table does not fit");
    const auto check =
        quarry::check_entry_table(big, count, {kTableStart, kEntrySize, kOffsetInEntry, 0}, big.size(), 0);
    if (count != 0 && !check.fits_all())
        return quarry::Probe::claim(50, "STREAMS signature, but the entries do not fit");
    return quarry::Probe::claim(100, "STREAMS signature, table and members fit");
}

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_KEEP_PLACES()
