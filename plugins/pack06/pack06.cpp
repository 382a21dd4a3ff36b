// PSP PAK archives (Pursuit Force): the member table and the name pool lie at
// the head of the big file.
//
//   4            entry count N
//   140 + 16*i   entry i: offset, size, (unused), name offset into the pool
//   140 + 16*N   name pool: NUL-terminated names
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/writers.hpp"

#include <algorithm>
#include <string>

namespace {

constexpr uint64_t kTableStart = 140;
constexpr uint64_t kEntrySize = 16;
constexpr std::size_t kNameMax = 2047;

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile big(paths.bigFile());
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());

    const uint64_t count = big.le32(4, "the entry count");
    const uint64_t pool = big.require_table(kTableStart, count, kEntrySize);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t position = kTableStart + kEntrySize * i;
        unsigned char entry[kEntrySize];
        big.read(position, entry, sizeof entry, "an entry");
        const uint32_t offset = quarry::get_le32(entry);
        const uint32_t size = quarry::get_le32(entry + 4);
        const uint64_t nameAt = pool + quarry::get_le32(entry + 12);
        bool ended = false;
        std::string name = big.name_at(nameAt, kNameMax, {}, ended);
        if (!ended)
            quarry::stop_damaged_table(big.path(), "the name of entry " + std::to_string(i) +
                                                       " does not end within the file and 2047 characters");
        std::replace(name.begin(), name.end(), ' ', '_');
        list.add(offset, size, static_cast<uint32_t>(position), name);
        records.add(offset);
    }
    quarry::commit_together(records, list);
}

void rebuild(const quarry::PluginPaths &paths) { quarry::relink_into_archive(paths, paths.rebuiltArchive()); }

const quarry::PluginInfo kInfo{
    .openFilter = quarry::filter_text({"PAK File(*.PAK)", "*.PAK"}),
    .paddingUnit = 2048,
    .openMode = QUARRY_OPEN_BIG_FILE,
    .description = "PSP Pursuit Force 4 *.PAK",
};

// No signature: the entry count, the table at 140, names in the pool behind
// it and members after the table inside the file.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    quarry::ProbeFile big(folder + name);
    uint32_t count = 0;
    if (!big.le32(4, count) || count == 0 || !big.holds(kTableStart, kEntrySize * uint64_t(count)))
        return quarry::Probe::none();
    const uint64_t pool = kTableStart + kEntrySize * uint64_t(count);
    if (!quarry::check_entry_table(big, count, {kTableStart, kEntrySize, 0, 4}, big.size(), pool).fits_all())
        return quarry::Probe::none();
    for (uint64_t i = 0; i < count && i < quarry::kProbeEntries; ++i) {
        uint32_t nameOffset = 0;
        std::string entryName;
        if (!big.le32(kTableStart + kEntrySize * i + 12, nameOffset) ||
            !big.name_at(pool + nameOffset, kNameMax, entryName) || entryName.empty())
            return quarry::Probe::none();
    }
    return quarry::Probe::claim(65, "entry table at 140, names and members fit");
}

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_KEEP_PLACES()
