// Area51 DFS/000 pairs: the .DFS table file names the members of the .000
// big file. A header, a table of 24-byte entries and a string table:
//
//   0            "SFDX"
//   20           entry count N
//   36           entry table offset T
//   44           string table offset S
//   T + 24*i     entry i: three string offsets (at 0, 4 and 12; 8 is not
//                examined), member offset (16), member size (20)
//
// String offsets count from S; the string at S itself is a prefix common to
// every name. A name is prefix + first + second + third part, every ":" made
// "$" (so a drive "C:" becomes the folder "C$"). The string table runs from S
// to the end of the file.
//
// A table whose string table starts at byte 62200 keeps each entry's member
// offset and size in the 8 bytes before the entry (the last two words of the
// entry before it, or of the header for entry 0), and that is its table position.
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/hexfield.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/worklist.hpp"
#include "quarry/frame/writers.hpp"
#include "quarry/platform.h"

#include <algorithm>
#include <string>

namespace {

constexpr uint64_t kCountAt = 20;
constexpr uint64_t kTableAt = 36;
constexpr uint64_t kStringsAt = 44;
constexpr uint64_t kEntrySize = 24;
constexpr uint64_t kPairInEntry = 16;
constexpr uint32_t kPairBeforeEntry = 62200; // the string table offset that moves the pair
constexpr std::size_t kStringMax = 2047;
// A name must leave its list line within 2047 characters, line feed included.
constexpr std::size_t kNameMax = quarry::kListLineMax - quarry::kNameColumn3 - 1;

// The string at `relative` bytes into the string table, colons made "$".
std::string table_string(quarry::InputFile &table, uint64_t strings, uint32_t relative, const std::string &what)
{
    const uint64_t length = strings < table.size() ? table.size() - strings : 0;
    if (relative >= length)
        quarry::stop_damaged_table(table.path(), what + " (string offset " + quarry::hex_text(relative) +
                                                     ") lies outside the string table (" + quarry::hex_text(length) +
                                                     " bytes at " + quarry::hex_text(strings) + ")");
    std::string text = table.terminated_name(strings + relative, kStringMax, what);
    std::replace(text.begin(), text.end(), ':', '$');
    return text;
}

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile table(paths.tableFile());
    if (!table.starts_with("SFDX"))
        quarry::stop_invalid_header(table);
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());

    const uint64_t count = table.le32(kCountAt, "the entry count");
    const uint64_t entries = table.le32(kTableAt, "the entry table offset");
    const uint32_t strings = table.le32(kStringsAt, "the string table offset");
    const bool pairBefore = strings == kPairBeforeEntry;
    if (count > 0) {
        if (pairBefore && entries < 8)
            quarry::stop_damaged_table(table.path(), "entry 0's offset and size would lie before the start of the file");
        if (entries + kEntrySize * count > table.size())
            quarry::stop_damaged_table(table.path(), "the entry table (" + std::to_string(count) + " entries at " +
                                                         quarry::hex_text(entries) + ") reaches past the end of the file");
    }
    const std::string prefix = count > 0 ? table_string(table, strings, 0, "the name prefix") : std::string();

    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = entries + kEntrySize * i;
        const std::string what = "entry " + std::to_string(i);
        const std::string name = prefix + table_string(table, strings, table.le32(entry, what), what + "'s first name part") +
                                 table_string(table, strings, table.le32(entry + 4, what), what + "'s second name part") +
                                 table_string(table, strings, table.le32(entry + 12, what), what + "'s third name part");
        if (name.size() > kNameMax)
            quarry::stop_damaged_table(table.path(), "the name of " + what + " is longer than " +
                                                         std::to_string(kNameMax) + " characters");
        const uint64_t pair = pairBefore ? entry - 8 : entry + kPairInEntry;
        table.require_member(pair, 8, "the offset and size of " + what); // the table position fits its field
        const uint32_t offset = table.le32(pair, what);
        list.add(offset, table.le32(pair + 4, what), static_cast<uint32_t>(pair), name);
        records.add(offset);
        qz_pump_messages();
    }
    quarry::commit_together(records, list);
}

void rebuild(const quarry::PluginPaths &paths) { quarry::two_file_table_patch(paths); }

const quarry::PluginInfo kInfo{
    .openFilter = quarry::filter_text({"000 File(*.000)", "*.000"}),
    .tableFilter = quarry::filter_text({"DFS File(*.DFS)", "*.DFS"}),
    .paddingUnit = 2048,
    .openMode = QUARRY_OPEN_TABLE_NAMED,
    .description = "Area51 *.DFS | *.000",
};

// A .000 with its .DFS beside it: the SFDX signature, an entry table inside
// the table file and members inside the .000.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    const std::string tableName = quarry::table_beside(folder, name, ".000", ".DFS");
    if (tableName.empty())
        return quarry::no_table_beside(name, ".000", ".DFS");
    quarry::ProbeFile table(folder + tableName), big(folder + name);
    if (!table.starts_with("SFDX") || !big.open())
        return quarry::Probe::none();
    uint32_t count = 0, entries = 0, strings = 0;
    const bool pairBefore = table.le32(kStringsAt, strings) && strings == kPairBeforeEntry;
    const auto check = quarry::check_members(
        table.le32(kCountAt, count) && table.le32(kTableAt, entries) && table.holds(entries, kEntrySize * count) ? count : 0,
        big.size(), 0, [&](uint64_t i, uint64_t &offset, uint64_t &size) {
            const uint64_t entry = entries + kEntrySize * i;
            if (pairBefore && entry < 8)
                return false;
            const uint64_t pair = pairBefore ? entry - 8 : entry + kPairInEntry;
            uint32_t o = 0, s = 0;
            if (!table.le32(pair, o) || !table.le32(pair + 4, s))
                return false;
            offset = o;
            size = s;
            return true;
        });
    if (!check.fits_all())
        return quarry::Probe::claim(50, "SFDX table file " + tableName + ", but its entries do not fit", tableName);
    return quarry::Probe::claim(100, "SFDX table file " + tableName + ", entries fit", tableName);
}

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_TABLE_FILTER(kInfo)
QUARRY_DEFINE_KEEP_PLACES()
