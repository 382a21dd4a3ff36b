// Xbox movie ARC archives (SIMS2): a count at the head and a table of
// variable-length entries that carry the member names inline.
//
//   0        entry count N
//   4        20 bytes not examined
//   24       entry 0; every entry begins right after the one before:
//              +0      member offset (bytes from the start of the file)
//              +4      member size
//              +8      name, n characters and a NUL
//              +9+n    12 bytes not examined
//
// Members are movie streams: every name is listed with ".xmv" appended.
#include "quarry/frame/exports.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/writers.hpp"

#include <algorithm>
#include <string>

namespace {

constexpr uint64_t kFirstEntry = 24;
constexpr uint64_t kEntryTail = 12;
// An entry holds at least its two words, a NUL and its tail.
constexpr uint64_t kShortestEntry = 8 + 1 + kEntryTail;
constexpr std::size_t kNameMax = 2047;

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile big(paths.bigFile(), "Code 101 - Error Opening %s");
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());

    const uint64_t count = big.le32(0, "the entry count");
    if (!big.holds(kFirstEntry, kShortestEntry * count))
        quarry::stop_damaged_table(big.path(), "the entry count " + std::to_string(count) +
                                                   " describes a table longer than the file");
    uint64_t cursor = kFirstEntry;
    for (uint64_t i = 0; i < count; ++i) {
        const std::string entry = "entry " + std::to_string(i);
        if (cursor > UINT32_MAX)
            quarry::stop_damaged_table(big.path(), entry + " lies beyond what a 32-bit list field holds");
        const uint32_t offset = big.le32(cursor, entry);
        const uint32_t size = big.le32(cursor + 4, entry);
        big.require_member(offset, size, entry);
        bool ended = false;
        std::string name = big.name_at(cursor + 8, kNameMax, {}, ended);
        if (!ended)
            quarry::stop_damaged_table(big.path(), "the name of " + entry +
                                                       " does not end within the file and 2047 characters");
        std::replace(name.begin(), name.end(), ' ', '_');
        list.add(offset, size, static_cast<uint32_t>(cursor), name + ".xmv");
        records.add(offset);
        cursor += 8 + name.size() + 1 + kEntryTail;
    }
    records.commit();
    list.commit();
}

void rebuild(const quarry::PluginPaths &paths) { quarry::relink_into_archive(paths, paths.rebuiltArchive()); }

const quarry::PluginInfo kInfo{quarry::filter_text({"ARC File(*.ARC)", "*.ARC"}), {}, 2048, 1, "XBOX SIMS2 *.ARC"};

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
