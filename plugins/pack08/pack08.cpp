// Xbox movie ARC archives (SIMS2): a count at the head and a table of
// variable-length entries that carry the member names inline.
//
//   0        entry count N
//   4        20 bytes not examined
//   24       entry 0; every entry begins right after the one before:
//              +0      member offset (bytes from the start of the file)
//              +4      member size
//              +8      name, n characters and a NUL
//              +9+n    12 bytes not examined
//
// Members are movie streams: every name is listed with ".xmv" appended.
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/writers.hpp"

#include <algorithm>
#include <string>

namespace {

constexpr uint64_t kFirstEntry = 24;
constexpr uint64_t kEntryTail = 12;

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile big(paths.bigFile());
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());

    const uint64_t count = big.le32(0, "the entry count");
    quarry::TableRegion table(big, 0, big.size(), "the table");
    for (quarry::NamedEntry &entry : quarry::read_named_entries(table, big, kFirstEntry, count, kEntryTail)) {
        std::replace(entry.name.begin(), entry.name.end(), ' ', '_');
        list.add(entry.offset, entry.size, entry.position, entry.name + ".xmv");
        records.add(entry.offset);
    }
    quarry::commit_together(records, list);
}

void rebuild(const quarry::PluginPaths &paths) { quarry::relink_into_archive(paths, paths.rebuiltArchive()); }

const quarry::PluginInfo kInfo{
    .openFilter = quarry::filter_text({"ARC File(*.ARC)", "*.ARC"}),
    .paddingUnit = 2048,
    .openMode = QUARRY_OPEN_BIG_FILE,
    .description = "XBOX SIMS2 *.ARC",
};

// No signature: the entry count at 0 and the named entries from 24 on, every
// name ended and every member after the table inside the file.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    quarry::ProbeFile big(folder + name);
    uint32_t count = 0;
    if (!big.le32(0, count) || count == 0 || !big.holds(kFirstEntry, (8 + 1 + kEntryTail) * uint64_t(count)))
        return quarry::Probe::none();
    uint64_t at = 0;
    std::vector<std::pair<uint64_t, uint64_t>> members;
    if (!quarry::read_named_entries(big, kFirstEntry, count, kEntryTail, members, at))
        return quarry::Probe::none();
    const auto check = quarry::check_members(members, big.size(), at);
    if (!check.fits_all())
        return quarry::Probe::none();
    return quarry::Probe::claim(60, "entry count, named entries and members fit");
}

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_KEEP_PLACES()
