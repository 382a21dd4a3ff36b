// PS2 PAK archives with typed members (Ultimate Spider-Man): a fixed header
// and a member table whose offsets count from a data base.
//
//   28          data base B
//   60          FF FF 00 00
//   76          entry count N (16-bit)
//   784 + 16*i  entry i: offset from B, size, 8 bytes
//
// Members are named by the archive's kind, the sixth character from the end
// of its file name (the second before the dot of "xxxxDx.PAK"):
//   D           "%04d-<name>.VAG", the name stored 32 bytes into the member
//   E           "file%04d" and VAG for entries 0-9, IPU for 10-19, PSS after
//   any other   "file%04d.DAT"
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/writers.hpp"
#include "quarry/platform.h"

#include <cstdio>
#include <string>

namespace {

constexpr uint64_t kDataBaseWord = 28;
constexpr uint64_t kTableStart = 784;
constexpr uint64_t kEntrySize = 16;
constexpr uint64_t kInternalName = 32;
constexpr std::size_t kNameMax = 2047;

// The kind letter, upper case (the letter case of a file name carries no
// meaning); a name too short to hold one has none and is numbered like "M".
char kind_of(const std::string &archiveName)
{
    if (archiveName.size() < 6)
        return 0;
    const char k = archiveName[archiveName.size() - 6];
    return k >= 'a' && k <= 'z' ? static_cast<char>(k - 'a' + 'A') : k;
}

const char *e_extension(uint64_t i) { return i < 10 ? "VAG" : i < 20 ? "IPU" : "PSS"; }

std::string member_name(quarry::InputFile &big, char kind, uint64_t i, uint64_t offset)
{
    char name[48];
    if (kind != 'D') {
        std::snprintf(name, sizeof name, "file%04u.%s", static_cast<unsigned>(i), kind == 'E' ? e_extension(i) : "DAT");
        return name;
    }
    const std::string inner =
        big.terminated_name(offset + kInternalName, kNameMax, "the name inside entry " + std::to_string(i));
    std::snprintf(name, sizeof name, "%04u-", static_cast<unsigned>(i));
    return name + inner + ".VAG";
}

void extract(const quarry::PluginPaths &paths)
{
    const char kind = kind_of(paths.archiveName);
    quarry::InputFile big(paths.bigFile());
    unsigned char signature[4];
    if (!big.try_read(60, signature, sizeof signature) || quarry::get_le32(signature) != 0xFFFF)
        quarry::stop_invalid_header(big);
    quarry::ListWriter list(paths.lbaList());
    quarry::RecordWriter records(paths.recordFile());

    const uint64_t base = big.le32(kDataBaseWord, "the data base");
    unsigned char countBytes[2];
    big.read(76, countBytes, sizeof countBytes, "the entry count");
    const uint64_t count = quarry::get_le16(countBytes); // an archive without entries is listed empty
    const uint64_t tableEnd = big.require_table(kTableStart, count, kEntrySize);

    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t position = kTableStart + kEntrySize * i;
        const uint64_t offset = base + big.le32(position, "an entry");
        const uint32_t size = big.le32(position + 4, "an entry");
        const std::string entry = "entry " + std::to_string(i);
        big.require_member(offset, size, entry);
        // Rebuild LBA reads the data base and writes the table: they stay in the leading part.
        const uint32_t record = quarry::position_after_header(big, static_cast<uint32_t>(offset), size,
                                                              static_cast<uint32_t>(tableEnd), entry);
        list.add(static_cast<uint32_t>(offset), size, static_cast<uint32_t>(position),
                 member_name(big, kind, i, offset));
        records.add(record);
        qz_pump_messages();
    }
    quarry::commit_together(records, list);
}

void rebuild(const quarry::PluginPaths &paths)
{
    quarry::RelinkOptions options;
    options.dataBaseAt = kDataBaseWord;
    quarry::relink_into_archive(paths, paths.rebuiltArchive(), options);
}

const quarry::PluginInfo kInfo{
    .openFilter = quarry::filter_text({"PAK File(*.PAK)", "*.PAK"}),
    .paddingUnit = 2048,
    .openMode = QUARRY_OPEN_BIG_FILE,
    .description = "PS2 Ultimate_Spider-Man *.PAK",
};

// The FF FF 00 00 mark at 60, and the table at 784 with its members inside
// the file.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    quarry::ProbeFile big(folder + name);
    uint32_t mark = 0, base = 0;
    uint16_t count = 0;
    if (!big.le32(60, mark) || mark != 0xFFFF)
        return quarry::Probe::none();
    if (!big.le32(kDataBaseWord, base) || !big.le16(76, count) || !big.holds(kTableStart, kEntrySize * count))
        return quarry::Probe::claim(40, "FF FF 00 00 mark at 60, but the table does not fit");
    const uint64_t tableEnd = kTableStart + kEntrySize * count;
    const auto check = quarry::check_entry_table(big, count, {kTableStart, kEntrySize, 0, 4, base}, big.size(), tableEnd);
    if (!check.fits_all())
        return quarry::Probe::claim(40, "FF FF 00 00 mark at 60, but the entries do not fit");
    return quarry::Probe::claim(90, "FF FF 00 00 mark at 60, table and members fit");
}

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_KEEP_PLACES()
