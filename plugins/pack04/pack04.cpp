// Xbox IDX/WAD sets: one index holds the member tables of eight data files
// (STEM.WAD0, MAIN.WAD0 to MAIN.WAD3, PAKS.WAD0 to PAKS.WAD2). Which run of
// entries belongs to a data file is not stored anywhere: it follows from the
// data file's name, the four kind letters that end five characters before
// the name's end and the volume digit that ends it (MAIN.WAD2: MAIN, 2).
//
//   entry (16 bytes)  0  position word W, 24-bit: the member starts at
//                        (W / 2) * 2048 in the data file
//                     3  not examined, kept
//                     4  member size in bytes
//                     8  not examined, kept
//
// The work files are named after the data file. Rebuild LBA patches
// "NEW-" + the index's name, which Extract LBA creates empty: the first
// rebuild fills it with a copy of the index and every later one, for any of
// the eight data files, patches the same copy, so it gathers all their changes.
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/sectors.hpp"
#include "quarry/frame/writers.hpp"
#include "quarry/platform.h"

#include <cstdio>
#include <string>

namespace {

constexpr uint64_t kEntrySize = 16;

struct Slice {
    const char *kind;
    char digit;
    uint32_t start, count;
};

// Each slice begins where the one before it ends.
constexpr Slice kSlices[] = {
    {"STEM", '0', 308, 2},      {"MAIN", '0', 340, 5666},   {"MAIN", '1', 90996, 2651}, {"MAIN", '2', 133412, 1202},
    {"MAIN", '3', 152644, 183}, {"PAKS", '0', 155572, 252}, {"PAKS", '1', 159604, 491}, {"PAKS", '2', 167460, 140},
};

bool same_letters(const std::string &a, const char *b)
{
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
        if (c != b[i])
            return false;
    }
    return true;
}

// The slice the data file's name selects: the kind letters in either case and
// the volume digit must name one of the eight data files.
const Slice *find_slice(const std::string &name)
{
    if (name.size() >= 9) {
        const std::string kind = name.substr(name.size() - 9, 4);
        for (const Slice &s : kSlices)
            if (same_letters(kind, s.kind) && name.back() == s.digit)
                return &s;
    }
    return nullptr;
}

const Slice &slice_for(const std::string &name)
{
    if (const Slice *slice = find_slice(name))
        return *slice;
    quarry::stop_with_code("Code 2014 - Error Opening %s", name);
}

void extract(const quarry::PluginPaths &paths)
{
    const Slice &slice = slice_for(paths.archiveName);
    quarry::InputFile index(paths.tableFile());
    if (std::FILE *gathered = std::fopen(paths.rebuiltTable().c_str(), "ab")) // created empty when missing
        std::fclose(gathered);
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());

    if (!index.holds(slice.start, kEntrySize * slice.count))
        quarry::stop_damaged_table(index.path(), "the " + std::to_string(slice.count) + " entries of " +
                                                     paths.archiveName + " from " + std::to_string(slice.start) +
                                                     " reach past the end of the file");
    for (uint32_t i = 0; i < slice.count; ++i) {
        const uint64_t position = slice.start + kEntrySize * i;
        unsigned char entry[8];
        index.read(position, entry, sizeof entry, "an entry");
        const uint32_t word = entry[0] | (entry[1] << 8) | (entry[2] << 16);
        const uint64_t offset = uint64_t(word / 2) * quarry::kSectorSize;
        const uint32_t size = quarry::get_le32(entry + 4);
        quarry::require_member_in(index.path(), nullptr, offset, size, "entry " + std::to_string(i));
        list.add(static_cast<uint32_t>(offset), size, static_cast<uint32_t>(position),
                 quarry::numbered_name("file", i, ".dat"));
        records.add(static_cast<uint32_t>(offset));
        qz_pump_messages();
    }
    quarry::commit_together(records, list);
}

// The position word (twice the sector), the kept fourth byte, the size.
quarry::RelinkWrite write_entry(const quarry::ListLine &line)
{
    quarry::RelinkWrite write;
    write.position = line.position;
    quarry::put_le32(write.bytes, (line.offset / quarry::kSectorSize) * 2);
    quarry::put_le32(write.bytes + 4, line.size);
    write.length = 8;
    write.keep = 1u << 3;
    write.refusal = quarry::unit_refusal(line.offset, quarry::kSectorSize);
    return write;
}

void rebuild(const quarry::PluginPaths &paths)
{
    quarry::RelinkOptions options;
    options.encode = write_entry;
    options.accumulate = true;
    quarry::two_file_table_patch(paths, options);
}

const quarry::PluginInfo kInfo{
    .openFilter = quarry::filter_text({"WAD File(*.WAD)", "*.WAD*"}),
    .tableFilter = quarry::filter_text({"IDX File(*.IDX)", "*.IDX"}),
    .paddingUnit = 2048,
    .openMode = QUARRY_OPEN_BIG_NAMED,
    .description = "The Warriors XBOX *.IDX | *.WAD",
};

// One of the eight data file names, an index (.IDX) beside it that holds the
// name's slice, and members of that slice inside the data file.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    const Slice *slice = find_slice(name);
    if (!slice)
        return quarry::Probe::none();
    const std::string index = quarry::first_file_beside(
        folder, name, [](const std::string &candidate) { return quarry::ends_with_folded(candidate, ".IDX"); });
    if (index.empty())
        return quarry::name_only("index (.IDX)");
    quarry::ProbeFile table(folder + index), big(folder + name);
    if (!big.open() || !table.holds(slice->start, kEntrySize * slice->count))
        return quarry::Probe::claim(20, "data file name, but the index " + index + " is too short", index);
    const auto check = quarry::check_members(slice->count, big.size(), 0, [&](uint64_t i, uint64_t &offset, uint64_t &size) {
        uint32_t word = 0, bytes = 0;
        if (!table.le32(slice->start + kEntrySize * i, word) || !table.le32(slice->start + kEntrySize * i + 4, bytes))
            return false;
        offset = uint64_t((word & 0xFFFFFF) / 2) * quarry::kSectorSize;
        size = bytes;
        return true;
    });
    if (!check.fits_all())
        return quarry::Probe::claim(30, "data file name, but its entries in " + index + " do not fit", index);
    return quarry::Probe::claim(85, "data file name, its entries in the index " + index + " fit", index);
}

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_TABLE_FILTER(kInfo)
QUARRY_DEFINE_KEEP_PLACES()
