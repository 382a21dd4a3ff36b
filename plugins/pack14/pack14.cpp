// PS2 FAT/BIG sound archives: the .FAT table file names the members of the
// .BIG big file in entries of their own length, from offset 0 on, without a
// header, a count or a signature:
//
//   E + 0        end-test word W
//   E + 4        member offset
//   E + 8        member size
//   E + 12       not examined
//   E + 16       name field length F
//   E + 20       name field: the member name, ended by 0x00
//
// The next entry begins at E + 20 + F. The last entry is the one for which
// W + F + 20 is the length of the file (its W holds its own start). Names are
// listed with every space made "_" and every "/" a backslash.
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/walk.hpp"
#include "quarry/frame/writers.hpp"

#include <string>

namespace {

constexpr uint64_t kNameField = 20;
constexpr std::size_t kNameMax = 2047;

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile table(paths.tableFile());
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());

    quarry::walk_entries(table, 0, "last entry (end-test word + name field length + 20 = file length)",
                         [&](uint64_t entry) {
        table.require_member(entry, kNameField, "the entry"); // its table position must fit the list field too
        unsigned char head[kNameField];
        table.read(entry, head, sizeof head, "the entry");
        const uint64_t endTest = quarry::get_le32(head);
        const uint32_t offset = quarry::get_le32(head + 4);
        const uint32_t size = quarry::get_le32(head + 8);
        const uint64_t field = quarry::get_le32(head + 16);
        const std::string name = table.terminated_name(entry + kNameField, kNameMax, "the name");
        list.add(offset, size, static_cast<uint32_t>(entry + 4), quarry::listed_path_name(name));
        records.add(offset);
        const uint64_t next = entry + kNameField + field;
        return endTest + field + kNameField == table.size() ? quarry::NextEntry::end() : quarry::NextEntry::at(next);
    });
    quarry::commit_together(records, list);
}

void rebuild(const quarry::PluginPaths &paths) { quarry::two_file_table_patch(paths); }

const quarry::PluginInfo kInfo{
    .openFilter = quarry::filter_text({"BIG File(*.BIG)", "*.BIG"}),
    .tableFilter = quarry::filter_text({"FAT File(*.FAT)", "*.FAT"}),
    .paddingUnit = 16,
    .openMode = QUARRY_OPEN_TABLE_NAMED,
    .description = "pop2 soundps2 *.Fat | *.Big",
};

// A .BIG with its .FAT beside it: no signature, but the entries walk from 0
// to the entry that closes the table file, names ended, members inside.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    const std::string tableName = quarry::table_beside(folder, name, ".BIG", ".FAT");
    if (tableName.empty())
        return quarry::no_table_beside(name, ".BIG", ".FAT");
    quarry::ProbeFile table(folder + tableName), big(folder + name);
    if (!big.open())
        return quarry::Probe::none();
    uint64_t entry = 0;
    for (uint64_t i = 0; i < quarry::kProbeEntries; ++i) {
        uint32_t endTest = 0, offset = 0, size = 0, field = 0;
        std::string entryName;
        if (!table.le32(entry, endTest) || !table.le32(entry + 4, offset) || !table.le32(entry + 8, size) ||
            !table.le32(entry + 16, field) || !table.name_at(entry + kNameField, kNameMax, entryName) ||
            entryName.size() >= field || !quarry::fits(offset, size, big.size()))
            return quarry::Probe::claim(20, "table file " + tableName + ", but its entries do not fit", tableName);
        if (uint64_t(endTest) + field + kNameField == table.size())
            return quarry::Probe::claim(80, "table file " + tableName + ", entries walk to its end", tableName);
        entry += kNameField + field;
    }
    return quarry::Probe::claim(70, "table file " + tableName + ", its first entries fit", tableName);
}

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_TABLE_FILTER(kInfo)
QUARRY_DEFINE_KEEP_PLACES()
