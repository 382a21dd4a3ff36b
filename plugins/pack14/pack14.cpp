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

const quarry::PluginInfo kInfo{quarry::filter_text({"BIG File(*.BIG)", "*.BIG"}),
                               quarry::filter_text({"FAT File(*.FAT)", "*.FAT"}), 16, 2,
                               "pop2 soundps2 *.Fat | *.Big"};

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_TABLE_FILTER(kInfo)
QUARRY_DEFINE_KEEP_PLACES()
