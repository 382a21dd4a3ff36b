// PS2 DIR/WAD pairs (The Warriors): the .DIR table file gives the byte offset
// and size of every member of the .WAD, without names; members are numbered
// file0000.dat, file0001.dat, …
//
//   0             entry count N
//   4             12 bytes, not interpreted
//   16 + 12*i     entry i: member offset, member size, a word left unchanged
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/writers.hpp"
#include "quarry/platform.h"

#include <string>

namespace {

constexpr uint64_t kTableStart = 16;
constexpr uint64_t kEntrySize = 12;

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile table(paths.tableFile());
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());

    // A count of 0 lists nothing.
    const uint64_t count = table.le32(0, "the entry count");
    if (count)
        table.require_table(kTableStart, count, kEntrySize);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t position = kTableStart + kEntrySize * i;
        unsigned char entry[8];
        table.read(position, entry, sizeof entry, "an entry");
        const uint32_t offset = quarry::get_le32(entry);
        list.add(offset, quarry::get_le32(entry + 4), static_cast<uint32_t>(position),
                 quarry::numbered_name("file", i, ".dat"));
        records.add(offset);
        qz_pump_messages();
    }
    quarry::commit_together(records, list);
}

void rebuild(const quarry::PluginPaths &paths) { quarry::two_file_table_patch(paths); }

const quarry::PluginInfo kInfo{
    .openFilter = quarry::filter_text({"WAD File(*.WAD)", "*.WAD"}),
    .tableFilter = quarry::filter_text({"DIR File(*.DIR)", "*.DIR"}),
    .paddingUnit = 2048,
    .openMode = QUARRY_OPEN_TABLE_NAMED,
    .description = "The Warriors ps2 *.DIR | *.WAD",
};

// A .WAD with its .DIR beside it: no signature, but the count fills the
// table file and the members lie inside the .WAD.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    const std::string tableName = quarry::table_beside(folder, name, ".WAD", ".DIR");
    if (tableName.empty())
        return quarry::Probe::none(); // a .WAD alone is as likely HED/WAD
    quarry::ProbeFile table(folder + tableName), big(folder + name);
    uint32_t count = 0;
    if (!big.open() || !table.le32(0, count) || count == 0 || !table.holds(kTableStart, kEntrySize * uint64_t(count)))
        return quarry::Probe::claim(20, "table file " + tableName + ", but its count does not fit", tableName);
    const auto check = quarry::check_entry_table(table, count, {kTableStart, kEntrySize, 0, 4}, big.size(), 0);
    if (!check.fits_all())
        return quarry::Probe::claim(20, "table file " + tableName + ", but its entries do not fit", tableName);
    return quarry::Probe::claim(80, "table file " + tableName + ", count and entries fit", tableName);
}

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_TABLE_FILTER(kInfo)
QUARRY_DEFINE_KEEP_PLACES()
