// PSP DAT archives (F1) with the file table (the FAT) inside the big file,
// at the place the header gives.
//
//   0        FAT offset F
//   4        FAT size Z
//   F        the FAT (offsets below are relative to F):
//              4              entry count N
//              8 + 16*i       entry i: member offset, size (rewritten on
//                             rebuild), member size, unused
//              8 + 16*N       name record count K
//              20 + 16*N      K name records of 8 bytes: link A (16 bits),
//                             unused, name offset C into the pool, unused
//              16 + 16*N + 8*K  name pool: NUL-terminated names (the pool
//                             begins 4 bytes before the last record ends)
//
// The name records are one stream, read once for all entries: a record names
// file n when (A + n) mod 65536 is 0; any other record names the folder of
// the files after it. Extract LBA writes the FAT to the table copy (the
// archive's name + "-fat") and lists table positions within it; Rebuild LBA
// patches the copy and appends it to the rebuilt archive, or, after a
// keep-places repack that left the old FAT untouched, patches it in place.
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/writers.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr uint64_t kFirstEntry = 8;
constexpr uint64_t kEntrySize = 16;
constexpr uint64_t kNameRecordSize = 8;
// The FAT offset and size, which Rebuild LBA keeps: no member may lie in them.
constexpr uint32_t kHeaderSize = 8;
constexpr std::size_t kNameMax = 2047;

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile big(paths.bigFile());
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());
    quarry::OutputFile copy(paths.tableCopy(), "Code 104 - Error Opening %s");

    const uint32_t fatOffset = big.le32(0, "the FAT offset");
    quarry::TableRegion fat(big, fatOffset, big.le32(4, "the FAT size"), "the FAT");
    const uint64_t count = fat.le32(4, "the entry count");
    const uint64_t countAt = kFirstEntry + kEntrySize * count;
    if (!fat.holds(0, countAt + 4))
        quarry::stop_damaged_table(big.path(), "the entry count " + std::to_string(count) +
                                                   " describes a table longer than the FAT");
    const uint64_t nameRecords = fat.le32(countAt, "the name record count");
    const uint64_t pool = 16 + kEntrySize * count + kNameRecordSize * nameRecords;

    uint64_t used = 0; // name records read so far
    std::string folder;
    for (uint64_t n = 0; n < count; ++n) {
        const std::string entry = "entry " + std::to_string(n);
        const uint64_t position = kFirstEntry + kEntrySize * n;
        const uint32_t offset = fat.le32(position, entry);
        const uint32_t size = fat.le32(position + 8, entry);
        big.require_member(offset, size, entry);
        const uint32_t recordPosition = quarry::position_after_header(big, offset, size, kHeaderSize, entry);

        std::string name;
        for (bool found = false; !found; ++used) {
            if (used == nameRecords)
                quarry::stop_damaged_table(big.path(), "the " + std::to_string(nameRecords) +
                                                           " name records are used up before " + entry +
                                                           " found its name");
            const std::string record = "name record " + std::to_string(used);
            const uint64_t at = 20 + kEntrySize * count + kNameRecordSize * used;
            const uint16_t link = fat.le16(at, record);
            std::string text = fat.terminated_name(pool + fat.le16(at + 4, record), kNameMax, "the name of " + record);
            std::replace(text.begin(), text.end(), ' ', '_');
            if (!text.empty())
                text = quarry::member_path_component(text);
            found = (link + n) % 0x10000 == 0;
            if (found)
                name = text;
            else
                folder = "\\" + text + "\\";
        }
        char number[32];
        std::snprintf(number, sizeof number, "%04llu-", static_cast<unsigned long long>(n));
        list.add(offset, size, static_cast<uint32_t>(position), folder + number + name);
        records.add(recordPosition);
    }
    fat.copy_to(copy);
    quarry::commit_together(copy, records, list);
}

// The new offset, and the new size in both size words.
quarry::RelinkWrite write_offset_and_sizes(const quarry::ListLine &line)
{
    quarry::RelinkWrite write = quarry::write_offset_and_size(line);
    quarry::put_le32(write.bytes + 8, line.size);
    write.length = 12;
    return write;
}

// The header keeps the FAT's size, so a FAT that a keep-places repack left
// untouched is patched where it is, even with members moved after it.
void rebuild(const quarry::PluginPaths &paths)
{
    quarry::RelinkOptions options(3, write_offset_and_sizes);
    options.tableSized = true;
    quarry::append_table_copy(paths, options);
}

const quarry::PluginInfo kInfo{
    .openFilter = quarry::filter_text({"DAT File(*.DAT)", "*.DAT"}),
    .paddingUnit = 2048,
    .openMode = QUARRY_OPEN_BIG_FILE,
    .description = "PSP F1 *.DAT",
};

// No signature: the FAT the header points at lies inside the file, and its
// entries, name records and members fit.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    quarry::ProbeFile big(folder + name);
    uint32_t fatOffset = 0, fatSize = 0, count = 0, nameRecords = 0;
    if (!big.le32(0, fatOffset) || !big.le32(4, fatSize) || fatOffset < kHeaderSize ||
        !big.holds(fatOffset, fatSize) || !big.le32(uint64_t(fatOffset) + 4, count) || count == 0)
        return quarry::Probe::none();
    const uint64_t countAt = kFirstEntry + kEntrySize * uint64_t(count);
    if (!quarry::fits(0, countAt + 4, fatSize) || !big.le32(fatOffset + countAt, nameRecords) ||
        !quarry::fits(0, 16 + kEntrySize * uint64_t(count) + kNameRecordSize * uint64_t(nameRecords), fatSize) ||
        nameRecords < count)
        return quarry::Probe::none();
    const auto check =
        quarry::check_entry_table(big, count, {fatOffset + kFirstEntry, kEntrySize, 0, 8}, big.size(), kHeaderSize);
    if (!check.fits_all())
        return quarry::Probe::none();
    return quarry::Probe::claim(65, "FAT where the header points, entries and name records fit");
}

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_KEEP_PLACES()
