// PS2 HED/WAD pairs: the .HED table file names every member of the .WAD and
// gives its byte offset and size. No header and no count; the file ends with
// FF FF FF FF.
//
//   P        entry: member offset, member size
//   P + 8    name, NUL-terminated; then filler of any length
//
// Every name after the first begins with a backslash and a letter, and that
// is how the next entry is found: from 8 bytes past the name's NUL, the next
// 0x5C, then the first byte of 0x41 or more after it; the entry begins 9
// bytes before that byte. The walk ends when 8 bytes past a NUL lies beyond
// the file, or when the search meets the end of the file.
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/walk.hpp"
#include "quarry/frame/writers.hpp"

#include <string>

namespace {

constexpr std::size_t kNameMax = 2047;

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile table(paths.tableFile());
    if (!table.ends_with("\xFF\xFF\xFF\xFF"))
        quarry::stop_invalid_header(table);
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());

    quarry::walk_entries(table, 0, "end mark", [&](uint64_t position) {
        const uint32_t offset = table.le32(position, "the entry");
        const uint32_t size = table.le32(position + 4, "the entry");
        const std::string name = table.terminated_name(position + 8, kNameMax, "the name");
        list.add(offset, size, static_cast<uint32_t>(position), quarry::listed_path_name(name));
        records.add(offset);

        const uint64_t after = position + 8 + name.size() + 1 + 8;
        if (after > table.size())
            return quarry::NextEntry::end();
        const uint64_t mark = table.find_if(after, [](unsigned char c) { return c == 0x5C; });
        const uint64_t letter = table.find_if(mark + 1, [](unsigned char c) { return c >= 0x41; });
        if (letter >= table.size())
            return quarry::NextEntry::end();
        return quarry::NextEntry::at(letter - 9);
    });
    quarry::commit_together(records, list);
}

void rebuild(const quarry::PluginPaths &paths) { quarry::two_file_table_patch(paths); }

const quarry::PluginInfo kInfo{
    .openFilter = quarry::filter_text({"WAD File(*.WAD)", "*.WAD"}),
    .tableFilter = quarry::filter_text({"HED File(*.HED)", "*.HED"}),
    .paddingUnit = 2048,
    .openMode = QUARRY_OPEN_TABLE_NAMED,
    .description = "ps2 Generic *.Hed | *.Wad",
};

// A .WAD with its .HED beside it: the table file ends with FF FF FF FF, its
// first entries' names end and their members lie inside the .WAD.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    const std::string tableName = quarry::table_beside(folder, name, ".WAD", ".HED");
    if (tableName.empty())
        return quarry::Probe::none(); // a .WAD alone is as likely DIR/WAD
    quarry::ProbeFile table(folder + tableName), big(folder + name);
    if (!table.ends_with("\xFF\xFF\xFF\xFF") || !big.open())
        return quarry::Probe::none();
    uint32_t offset = 0, size = 0;
    std::string first;
    if (!table.le32(0, offset) || !table.le32(4, size) || !table.name_at(8, kNameMax, first) ||
        !quarry::fits(offset, size, big.size()))
        return quarry::Probe::claim(50, "table file " + tableName + " ends FF FF FF FF, but its first entry does not fit",
                                    tableName);
    return quarry::Probe::claim(90, "table file " + tableName + " ends FF FF FF FF, first entry fits", tableName);
}

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_TABLE_FILTER(kInfo)
QUARRY_DEFINE_KEEP_PLACES()
