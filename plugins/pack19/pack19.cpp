// PSP AFS archives: no signature, no count and no names, only a table of
// sector positions from the start of the file, closed by an entry whose start
// sector is 0. Members are named File0000.wav, File0001.wav, …
//
//   8*i       entry i: start sector (byte offset = sector * 2048)
//   4 + 8*i   entry i: length in sectors
#include "quarry/frame/exports.hpp"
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

const quarry::PluginInfo kInfo{quarry::filter_text({"AFS File(*.AFS)", "*.AFS"}), {}, 2048, 1, "PSP Generic *.AFS"};

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_KEEP_PLACES()
