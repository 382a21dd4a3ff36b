// PS2 AFS archives: a signed header, a table of byte offsets and sizes, and
// an optional name directory after the last member.
//
//   0          "AFS" (the fourth byte is not examined)
//   4          entry count N
//   8 + 8*i    entry i: member offset, member size
//   8 + 8*N    name directory offset and size (written on rebuild, never read)
//
// The name directory begins where the last member ends, rounded up to a whole
// sector, and runs to the end of the file: one 48-byte record per entry that
// begins with the member's name, ended by 0x00 or a space. It is listed as a
// member of its own, "Zfname.dir", whose table position is the header's
// directory pair, so a rebuild moves it like any member and updates the pair.
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/sectors.hpp"
#include "quarry/frame/writers.hpp"
#include "quarry/platform.h"

#include <string>

namespace {

constexpr uint64_t kTableStart = 8;
constexpr uint64_t kEntrySize = 8;
constexpr uint64_t kDirectoryRecord = 48;
constexpr std::size_t kNameMax = 2047;

void extract(const quarry::PluginPaths &paths)
{
    quarry::InputFile big(paths.bigFile(), "Code 101 - Error Opening %s");
    if (!big.starts_with("AFS"))
        quarry::stop_invalid_header(big);
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());

    const uint64_t count = big.le32(4, "the entry count");
    if (count == 0)
        quarry::stop_damaged_table(big.path(), "the entry count is 0");
    const uint64_t pair = big.require_table(kTableStart, count, kEntrySize); // the directory pair follows

    // A file that ends before the last member's rounded end has no directory.
    const uint64_t dirStart = big.le32(pair - 8, "the last entry") +
                              quarry::round_up(big.le32(pair - 4, "the last entry"), quarry::kSectorSize);
    const uint64_t dirSize = dirStart < big.size() ? big.size() - dirStart : 0;
    if (dirSize) {
        big.require_member(dirStart, dirSize, "the name directory");
        unsigned char unused[8];
        big.read(pair, unused, sizeof unused, "the name directory pair");
    }

    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t position = kTableStart + kEntrySize * i;
        const uint32_t offset = big.le32(position, "an entry");
        const uint32_t size = big.le32(position + 4, "an entry");
        big.require_member(offset, size, "entry " + std::to_string(i));
        std::string name;
        if (dirSize) {
            bool ended = false; // a name cut off by the end of the file is taken as read
            name = big.name_at(dirStart + kDirectoryRecord * i, kNameMax, " ", ended);
        } else {
            name = quarry::numbered_name("FILE", i, ".adx");
        }
        list.add(offset, size, static_cast<uint32_t>(position), name);
        records.add(offset);
        qz_pump_messages();
    }
    if (dirSize) {
        list.add(static_cast<uint32_t>(dirStart), static_cast<uint32_t>(dirSize), static_cast<uint32_t>(pair),
                 "Zfname.dir");
        records.add(static_cast<uint32_t>(dirStart));
    }
    quarry::commit_together(records, list);
}

void rebuild(const quarry::PluginPaths &paths) { quarry::relink_into_archive(paths, paths.rebuiltArchive()); }

const quarry::PluginInfo kInfo{quarry::filter_text({"AFS File(*.AFS)", "*.AFS"}), {}, 2048, 1, "PS2 Generic *.AFS"};

// The "AFS" signature, and the table with its members inside the file.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    quarry::ProbeFile big(folder + name);
    if (!big.starts_with("AFS"))
        return quarry::Probe::none();
    uint32_t count = 0;
    if (!big.le32(4, count) || count == 0 || !big.holds(kTableStart, kEntrySize * uint64_t(count) + 8))
        return quarry::Probe::claim(50, "AFS signature, but the table does not fit");
    const uint64_t tableEnd = kTableStart + kEntrySize * uint64_t(count) + 8;
    const auto check = quarry::check_entry_table(big, count, {kTableStart, kEntrySize, 0, 4}, big.size(), tableEnd);
    if (!check.fits_all())
        return quarry::Probe::claim(50, "AFS signature, but the entries do not fit");
    return quarry::Probe::claim(100, "AFS signature, table and members fit");
}

} // namespace

// No Onkeepplaces: the name directory is found after the last entry's member
// and runs to the end of the file, so a member moved to the end would be read
// as part of it.
QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
