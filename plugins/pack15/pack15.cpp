// PSP TBL.BIN/DAT.BIN pairs: the table file holds a signature, a block that
// is carried over unchanged, and then slots of byte offsets and sizes into
// the data file up to its end. There are no names.
//
//   0            "GVF" 0x00
//   4            144 bytes, not examined
//   148 + 8*k    slot k: member offset (0: an empty slot), member size
//
// Filled slots are the members, numbered from 0 in slot order (empty slots
// take no number) and named file%04d with an extension chosen by the number:
// 649 to 736 are sound (.VAG), 2327 to 2331 movies (.PMF), the rest .DAT.
// Bytes after the last whole slot are no slot and are carried over unchanged.
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/writers.hpp"
#include "quarry/platform.h"

#include <string>

namespace {

constexpr uint64_t kFirstSlot = 148;
constexpr uint64_t kSlotSize = 8;

const char *extension_of(uint64_t number)
{
    if (number >= 649 && number <= 736)
        return ".VAG";
    if (number >= 2327 && number <= 2331)
        return ".PMF";
    return ".DAT";
}

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile table(paths.tableFile());
    if (!table.starts_with(std::string_view("GVF\0", 4)))
        quarry::stop_invalid_header(table);
    if (!table.holds(0, kFirstSlot))
        quarry::stop_damaged_table(table.path(), "the file ends inside its 148-byte header");
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());

    uint64_t number = 0;
    for (uint64_t position = kFirstSlot; table.holds(position, kSlotSize); position += kSlotSize) {
        table.require_member(position, kSlotSize, "a slot"); // its table position must fit the list field
        unsigned char slot[kSlotSize];
        table.read(position, slot, sizeof slot, "a slot");
        const uint32_t offset = quarry::get_le32(slot);
        if (offset != 0) {
            list.add(offset, quarry::get_le32(slot + 4), static_cast<uint32_t>(position),
                     quarry::numbered_name("file", number, extension_of(number)));
            records.add(offset);
            ++number;
        }
        qz_pump_messages();
    }
    quarry::commit_together(records, list);
}

void rebuild(const quarry::PluginPaths &paths) { quarry::two_file_table_patch(paths); }

const quarry::PluginInfo kInfo{
    .openFilter = quarry::filter_text({"DAT.BIN File(*DAT.BIN)", "*DAT.BIN"}),
    .tableFilter = quarry::filter_text({"TBL.BIN File(*TBL.BIN)", "*TBL.BIN"}),
    .paddingUnit = 2048,
    .openMode = QUARRY_OPEN_TABLE_NAMED,
    .description = "pack15 *TBL.BIN| *DAT.BIN",
};

// A *DAT.BIN with its *TBL.BIN beside it: the GVF signature and slots whose
// members lie inside the data file.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    const std::string tableName = quarry::table_beside(folder, name, "DAT.BIN", "TBL.BIN");
    if (tableName.empty())
        return quarry::no_table_beside(name, "DAT.BIN", "*TBL.BIN");
    quarry::ProbeFile table(folder + tableName), big(folder + name);
    if (!table.starts_with(std::string_view("GVF\0", 4)) || !big.open())
        return quarry::Probe::none();
    const uint64_t slots = table.size() >= kFirstSlot ? (table.size() - kFirstSlot) / kSlotSize : 0;
    const auto check = quarry::check_members(slots, big.size(), 0, [&](uint64_t i, uint64_t &offset, uint64_t &size) {
        uint32_t o = 0, s = 0;
        if (!table.le32(kFirstSlot + kSlotSize * i, o) || !table.le32(kFirstSlot + kSlotSize * i + 4, s))
            return false;
        offset = o;
        size = o ? s : 0;
        return true;
    });
    if (!check.fits_all())
        return quarry::Probe::claim(50, "GVF table file " + tableName + ", but its slots do not fit", tableName);
    return quarry::Probe::claim(100, "GVF table file " + tableName + ", slots fit", tableName);
}

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_TABLE_FILTER(kInfo)
QUARRY_DEFINE_KEEP_PLACES()
