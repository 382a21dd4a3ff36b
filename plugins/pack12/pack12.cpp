// PS2 MPF/MUS music pairs: the .MUS holds the audio streams one after the
// other, the .MPF a table of their starts in 128-byte units.
//
//   .MPF  0          "xDFP"
//         52         table start T
//         56         table end E: (E - T) / 8 entries
//         T + 8*i    entry i: stream start in the .MUS / 128, then a word
//                    that is carried over unchanged
//
// A stream runs to the next stream's start; the last one to the end of the
// .MUS. Rebuild LBA writes only the start words. Members are aligned to 128
// bytes in the rebuilt .MUS, so every new start is a whole number of units;
// a relink offset that is not is refused rather than rounded to a place
// where its stream does not begin.
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/writers.hpp"
#include "quarry/platform.h"

#include <string>

namespace {

constexpr uint64_t kUnit = 128;
constexpr uint64_t kEntrySize = 8;

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile mus(paths.bigFile(), "Code 100 - Error Opening %s");
    quarry::InputFile mpf(paths.tableFile());
    if (!mpf.starts_with("xDFP"))
        quarry::stop_invalid_header(mpf);
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());

    const uint64_t start = mpf.le32(52, "the table start");
    const uint64_t end = mpf.le32(56, "the table end");
    if (end < start)
        quarry::stop_damaged_table(mpf.path(), "the table end " + std::to_string(end) + " lies before its start " +
                                                   std::to_string(start));
    if (!mpf.holds(start, end - start))
        quarry::stop_damaged_table(mpf.path(), "the table from " + std::to_string(start) + " to " +
                                                   std::to_string(end) + " reaches past the end of the file");
    const uint64_t count = (end - start) / kEntrySize;

    uint64_t offset = count ? mpf.le32(start, "entry 0") * kUnit : 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t position = start + kEntrySize * i;
        const uint64_t next = i + 1 < count ? mpf.le32(position + kEntrySize, "entry " + std::to_string(i + 1)) * kUnit
                                            : mus.size();
        quarry::require_member_in(mpf.path(), &mus, offset, 0, "entry " + std::to_string(i));
        if (next < offset)
            quarry::stop_damaged_table(mpf.path(), "entry " + std::to_string(i + 1) + " starts before entry " +
                                                       std::to_string(i));
        quarry::require_member_in(mpf.path(), &mus, offset, next - offset, "entry " + std::to_string(i));
        list.add(static_cast<uint32_t>(offset), static_cast<uint32_t>(next - offset), static_cast<uint32_t>(position),
                 quarry::numbered_name("file", i, ".vag"));
        records.add(static_cast<uint32_t>(offset));
        qz_pump_messages();
        offset = next;
    }
    quarry::commit_together(records, list);
}

// Only the start word changes: the new offset in 128-byte units.
quarry::RelinkWrite write_start(const quarry::ListLine &line)
{
    quarry::RelinkWrite write;
    write.position = line.position;
    quarry::put_le32(write.bytes, static_cast<uint32_t>(line.offset / kUnit));
    write.length = 4;
    write.refusal = quarry::unit_refusal(line.offset, kUnit);
    return write;
}

void rebuild(const quarry::PluginPaths &paths)
{
    quarry::RelinkOptions options;
    options.encode = write_start;
    quarry::two_file_table_patch(paths, options);
}

// paddingUnit 128, the table's unit: every member starts where a start word can point.
const quarry::PluginInfo kInfo{
    .openFilter = quarry::filter_text({"MUS File(*.MUS)", "*.MUS"}),
    .tableFilter = quarry::filter_text({"MPF File(*.MPF)", "*.MPF"}),
    .paddingUnit = 128,
    .openMode = QUARRY_OPEN_TABLE_NAMED,
    .description = "PS2_SSX_On_Tour *.mpf | *.mus",
};

// A .MUS with its .MPF beside it: the xDFP signature and stream starts that
// ascend inside the .MUS.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    const std::string tableName = quarry::table_beside(folder, name, ".MUS", ".MPF");
    if (tableName.empty())
        return quarry::no_table_beside(name, ".MUS", ".MPF");
    quarry::ProbeFile table(folder + tableName), mus(folder + name);
    if (!table.starts_with("xDFP") || !mus.open())
        return quarry::Probe::none();
    uint32_t start = 0, end = 0;
    const bool table_fits = table.le32(52, start) && table.le32(56, end) && end >= start && table.holds(start, end - start);
    const auto check = quarry::check_members(table_fits ? (end - start) / kEntrySize : 0, mus.size(), 0,
                                             [&](uint64_t i, uint64_t &offset, uint64_t &size) {
                                                 uint32_t unit = 0;
                                                 if (!table.le32(start + kEntrySize * i, unit))
                                                     return false;
                                                 offset = unit * kUnit;
                                                 size = 0;
                                                 return true;
                                             });
    if (!check.fits_all() || !check.ascending)
        return quarry::Probe::claim(50, "xDFP table file " + tableName + ", but its streams do not fit", tableName);
    return quarry::Probe::claim(100, "xDFP table file " + tableName + ", streams ascend inside", tableName);
}

} // namespace

// A stream runs to the next stream's start, so it cannot move out of order:
// the keep-places repack writes a changed stream back into its own place, or
// refuses one that no longer fits (the last one may grow at the end).
QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_TABLE_FILTER(kInfo)
QUARRY_DEFINE_KEEP_PLACES_IN_SLOT()
