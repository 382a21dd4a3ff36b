// PS2 HED/DAT pairs (Conan): the .HED table file is a plain array of 44-byte
// entries for the members of the .DAT, as many as whole entries fit in it.
//
//   44*i        entry i: member offset
//   44*i + 4    member size
//   44*i + 8    name, NUL-terminated within 32 bytes, "/" between folders
//   44*i + 40   use word: an entry whose use word is 0 is not listed
//
// The name of entry 0 is "dmap". Listed entries are numbered from 0 in front
// of their names: 0000-dmap, 0001-data\a.bin, …
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/writers.hpp"
#include "quarry/platform.h"

#include <string>

namespace {

constexpr uint64_t kEntrySize = 44;
constexpr uint64_t kNameAt = 8;
constexpr std::size_t kNameMax = 31; // and its NUL
constexpr uint64_t kUseAt = 40;

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile table(paths.tableFile());
    char signature[4];
    if (!table.try_read(kNameAt, signature, 4) || std::string(signature, 4) != "dmap")
        quarry::stop_invalid_header(table);
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());

    // A table file shorter than one entry lists nothing.
    uint64_t listed = 0;
    for (uint64_t position = 0; position + kEntrySize <= table.size(); position += kEntrySize) {
        unsigned char entry[kEntrySize];
        table.read(position, entry, sizeof entry, "an entry");
        if (quarry::get_le32(entry + kUseAt) != 0) {
            const std::string name = table.terminated_name(position + kNameAt, kNameMax, "the name");
            const uint32_t offset = quarry::get_le32(entry);
            list.add(offset, quarry::get_le32(entry + 4), static_cast<uint32_t>(position),
                     quarry::numbered_name("", listed++, "-" + quarry::listed_path_name(name)));
            records.add(offset);
        }
        qz_pump_messages();
    }
    quarry::commit_together(records, list);
}

void rebuild(const quarry::PluginPaths &paths) { quarry::two_file_table_patch(paths); }

const quarry::PluginInfo kInfo{
    .openFilter = quarry::filter_text({"DAT File(*.DAT)", "*.DAT"}),
    .tableFilter = quarry::filter_text({"HED File(*.HED)", "*.HED"}),
    .paddingUnit = 2048,
    .openMode = QUARRY_OPEN_TABLE_NAMED,
    .description = "PS2 CONAN *.HED|*.DAT",
};

// A .DAT with its .HED beside it: the first entry's name "dmap" and members
// inside the .DAT.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    const std::string tableName = quarry::table_beside(folder, name, ".DAT", ".HED");
    if (tableName.empty())
        return quarry::Probe::none(); // a .DAT alone is as likely another format's
    quarry::ProbeFile table(folder + tableName), big(folder + name);
    if (!table.has_at(kNameAt, "dmap") || table.size() < kEntrySize || !big.open())
        return quarry::Probe::none();
    const auto check = quarry::check_members(table.size() / kEntrySize, big.size(), 0, [&](uint64_t i, uint64_t &offset, uint64_t &size) {
        uint32_t o = 0, s = 0, use = 0;
        if (!table.le32(kEntrySize * i, o) || !table.le32(kEntrySize * i + 4, s) || !table.le32(kEntrySize * i + kUseAt, use))
            return false;
        offset = use ? o : 0;
        size = use ? s : 0;
        return true;
    });
    if (!check.fits_all())
        return quarry::Probe::claim(50, "dmap table file " + tableName + ", but its entries do not fit", tableName);
    return quarry::Probe::claim(100, "dmap table file " + tableName + ", entries fit", tableName);
}

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_TABLE_FILTER(kInfo)
QUARRY_DEFINE_KEEP_PLACES()
