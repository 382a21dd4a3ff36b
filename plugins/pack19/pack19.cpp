// PSP AFS archives: no signature, no count and no names, only a table of
// sector positions from the start of the file, closed by an entry whose start
// sector is 0. Members are named File0000.wav, File0001.wav, …
//
//   8*i       entry i: start sector (byte offset = sector * 2048)
//   4 + 8*i   entry i: length in sectors
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/sectors.hpp"
#include "quarry/frame/writers.hpp"

#include <string>

namespace {

constexpr uint64_t kEntrySize = 8;

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile big(paths.bigFile());
    if (big.starts_with("AFS")) // a signed AFS has the PS2 layout
        quarry::stop_invalid_header(big);
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());

    // A table whose first entry closes it lists no member: the list and the record file stay empty.
    for (uint64_t i = 0;; ++i) {
        const uint64_t position = kEntrySize * i;
        if (!big.holds(position, 4))
            quarry::stop_damaged_table(big.path(),
                                       "the table has no closing entry of start sector 0 before the end of the file");
        const uint64_t start = big.le32(position, "an entry");
        if (start == 0)
            break;
        const std::string entry = "entry " + std::to_string(i);
        const uint64_t offset = start * quarry::kSectorSize;
        const uint64_t size = big.le32(position + 4, "the length of " + entry) * quarry::kSectorSize;
        big.require_member(offset, size, entry);
        list.add(static_cast<uint32_t>(offset), static_cast<uint32_t>(size), static_cast<uint32_t>(position),
                 quarry::numbered_name("File", i, ".wav"));
        records.add(static_cast<uint32_t>(offset));
    }
    quarry::commit_together(records, list);
}

// The relink list counts bytes; the table counts sectors. The start is a whole
// sector in a rebuilt archive. The length is rounded up: a partly filled last
// sector belongs to the member (the rebuilt archive pads every member to whole
// sectors), and rounding down would cut the member short.
quarry::RelinkWrite in_sectors(const quarry::ListLine &line)
{
    quarry::ListLine sectors = line;
    sectors.offset = static_cast<uint32_t>(line.offset / quarry::kSectorSize);
    sectors.size = static_cast<uint32_t>(quarry::sectors_for(line.size));
    return quarry::write_offset_and_size(sectors);
}

void rebuild(const quarry::PluginPaths &paths)
{
    quarry::relink_into_archive(paths, paths.rebuiltArchive(), {3, in_sectors});
}

const quarry::PluginInfo kInfo{
    .openFilter = quarry::filter_text({"AFS File(*.AFS)", "*.AFS"}),
    .paddingUnit = 2048,
    .openMode = QUARRY_OPEN_BIG_FILE,
    .description = "PSP Generic *.AFS",
};

// No signature and not "AFS": sector pairs from 0, closed by a start of 0
// before the first member, whose members lie inside the file.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    quarry::ProbeFile big(folder + name);
    if (!big.open() || big.starts_with("AFS"))
        return quarry::Probe::none();
    std::vector<std::pair<uint64_t, uint64_t>> members;
    uint64_t firstMember = UINT64_MAX;
    for (uint64_t i = 0;; ++i) {
        uint32_t start = 0, length = 0;
        if (kEntrySize * i >= firstMember || i > quarry::kProbeEntries || !big.le32(kEntrySize * i, start))
            return quarry::Probe::none(); // no closing entry before the members
        if (start == 0)
            break;
        if (!big.le32(kEntrySize * i + 4, length))
            return quarry::Probe::none();
        members.emplace_back(uint64_t(start) * quarry::kSectorSize, uint64_t(length) * quarry::kSectorSize);
        firstMember = std::min(firstMember, members.back().first);
    }
    const uint64_t tableEnd = kEntrySize * (members.size() + 1);
    const uint64_t room = quarry::round_up(big.size(), quarry::kSectorSize); // a last member may end in a part sector
    const auto check = quarry::check_members(members, room, tableEnd);
    if (!check.fits_all())
        return quarry::Probe::none();
    return quarry::Probe::claim(check.ascending ? 60 : 45, check.ascending ? "sector table closed by 0, members ascend inside"
                                                                          : "sector table closed by 0, members inside");
}

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_KEEP_PLACES()
