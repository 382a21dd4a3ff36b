// Xbox ARC archives (SIMS2) with the table at the end of the file: the first
// word points at a table of named entries that runs to the end of the file.
//
//   0        table offset T
//   4 .. T   member data and header bytes, not interpreted
//   T        the table (offsets below are relative to T):
//              0       entry count N
//              4       not interpreted
//              8       entry 0; every entry begins right after the one before:
//                        +0      member offset (bytes from the start of the file)
//                        +4      member size
//                        +8      name, n characters and a NUL
//                        +9+n    12 bytes not interpreted
//
// Extract LBA writes the table to the table copy (the archive's name + "-fat")
// and lists table positions within it; Rebuild LBA patches the copy and
// appends it to the rebuilt archive, or, after a keep-places repack that left
// the old table untouched at the end of the file, patches it in place.
// Members are not aligned.
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/writers.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kFirstEntry = 8;
constexpr uint64_t kEntryTail = 12;
// The first word, which Rebuild LBA rewrites.
constexpr uint32_t kHeaderSize = 4;

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile big(paths.bigFile());
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());
    quarry::OutputFile copy(paths.tableCopy(), "Code 104 - Error Opening %s");

    quarry::TableRegion table = quarry::TableRegion::to_end(big, big.le32(0, "the table offset"), "the table");
    const uint64_t count = table.le32(0, "the entry count");
    std::vector<quarry::NamedEntry> entries = quarry::read_named_entries(table, big, kFirstEntry, count, kEntryTail);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        quarry::NamedEntry &entry = entries[i];
        const uint32_t position = quarry::position_after_header(big, entry.offset, entry.size, kHeaderSize,
                                                                "entry " + std::to_string(i));
        std::replace(entry.name.begin(), entry.name.end(), ' ', '_');
        list.add(entry.offset, entry.size, entry.position, entry.name + ".dat");
        records.add(position);
    }
    table.copy_to(copy);
    quarry::commit_together(copy, records, list);
}

void rebuild(const quarry::PluginPaths &paths) { quarry::append_table_copy(paths); }

const quarry::PluginInfo kInfo{
    .openFilter = quarry::filter_text({"ARC File(*.ARC)", "*.ARC"}),
    .paddingUnit = QUARRY_PADDING_NONE,
    .openMode = QUARRY_OPEN_BIG_FILE,
    .description = "XBOX SIMS2 *.ARC",
};

// No signature: the first word points at a table that runs to the end of
// the file, its named entries end and their members lie before it.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    quarry::ProbeFile big(folder + name);
    uint32_t tableAt = 0, count = 0;
    if (!big.le32(0, tableAt) || tableAt < kHeaderSize || !big.le32(tableAt, count) || count == 0 ||
        !big.holds(uint64_t(tableAt) + kFirstEntry, (8 + 1 + kEntryTail) * uint64_t(count)))
        return quarry::Probe::none();
    uint64_t at = 0;
    std::vector<std::pair<uint64_t, uint64_t>> members;
    if (!quarry::read_named_entries(big, uint64_t(tableAt) + kFirstEntry, count, kEntryTail, members, at))
        return quarry::Probe::none();
    const auto check = quarry::check_members(members, tableAt, kHeaderSize);
    if (!check.fits_all())
        return quarry::Probe::none();
    if (count <= quarry::kProbeEntries && at == big.size())
        return quarry::Probe::claim(70, "table at the end, its named entries end with the file");
    return quarry::Probe::claim(60, "table at the end, named entries and members fit");
}

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_KEEP_PLACES()
