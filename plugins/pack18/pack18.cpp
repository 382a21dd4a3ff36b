// Xbox ARC archives (SIMS2) with the table at the end of the file: the first
// word points at a table of named entries that runs to the end of the file.
//
//   0        table offset T
//   4 .. T   member data and header bytes, not interpreted
//   T        the table (offsets below are relative to T):
//              0       entry count N
//              4       not interpreted
//              8       entry 0; every entry begins right after the one before:
//                        +0      member offset (bytes from the start of the file)
//                        +4      member size
//                        +8      name, n characters and a NUL
//                        +9+n    12 bytes not interpreted
//
// Extract LBA writes the table to the table copy (the archive's name + "-fat")
// and lists table positions within it; Rebuild LBA patches the copy and
// appends it to the rebuilt archive. Members are not aligned.
#include "quarry/frame/exports.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/writers.hpp"

#include <algorithm>
#include <string>

namespace {

constexpr uint64_t kFirstEntry = 8;
constexpr uint64_t kEntryTail = 12;
// An entry holds at least its two words, a NUL and its tail.
constexpr uint64_t kShortestEntry = 8 + 1 + kEntryTail;
// The first word, which Rebuild LBA rewrites: no member may lie in it.
constexpr uint32_t kHeaderSize = 4;
constexpr std::size_t kNameMax = 2047;

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile big(paths.bigFile(), "Code 101 - Error Opening %s");
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());
    quarry::OutputFile copy(paths.tableCopy(), "Code 104 - Error Opening %s");

    quarry::TableRegion table = quarry::TableRegion::to_end(big, big.le32(0, "the table offset"), "the table");
    const uint64_t count = table.le32(0, "the entry count");
    if (!table.holds(kFirstEntry, kShortestEntry * count))
        quarry::stop_damaged_table(big.path(), "the entry count " + std::to_string(count) +
                                                   " describes a table longer than the file");
    uint64_t position = kFirstEntry;
    for (uint64_t i = 0; i < count; ++i) {
        const std::string entry = "entry " + std::to_string(i);
        if (position > UINT32_MAX)
            quarry::stop_damaged_table(big.path(), entry + " lies beyond what a 32-bit list field holds");
        const uint32_t offset = table.le32(position, entry);
        const uint32_t size = table.le32(position + 4, entry);
        big.require_member(offset, size, entry);
        if (size > 0 && offset < kHeaderSize)
            quarry::stop_damaged_table(big.path(), entry + " overlaps the table offset at the start of the file");
        bool ended = false;
        std::string name = table.name_at(position + 8, kNameMax, ended);
        if (!ended)
            quarry::stop_damaged_table(big.path(), "the name of " + entry +
                                                       " does not end within the table and 2047 characters");
        std::replace(name.begin(), name.end(), ' ', '_');
        list.add(offset, size, static_cast<uint32_t>(position), name + ".dat");
        // The leading part that Rebuild File keeps always holds the first word.
        records.add(std::max(offset, kHeaderSize));
        position += 8 + name.size() + 1 + kEntryTail;
    }
    table.copy_to(copy);
    copy.commit();
    records.commit();
    list.commit();
}

void rebuild(const quarry::PluginPaths &paths) { quarry::append_table_copy(paths); }

const quarry::PluginInfo kInfo{quarry::filter_text({"ARC File(*.ARC)", "*.ARC"}), {}, 0, 1, "XBOX SIMS2 *.ARC"};

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
