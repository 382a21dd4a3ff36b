// Disc images (.ISO) of PS2 CDs, single-layer PS2 DVDs and PSP UMDs, in
// sector mode: the ISO 9660 directories are the table.
//
// Extract LBA lists every file with its sector, its size, the position of its
// directory record and its full path, and tells the host how many sectors of
// head a rebuilt image keeps: the system area, the volume descriptors, the
// path tables and the directories, and on DVD images the UDF file entries
// that follow the directories. Rebuild LBA writes every file's new sector and
// size into its directory record, in both byte orders, and the new volume
// size into the primary volume descriptor.
//
//   0x8400    "CD-" (start of the CD-XA mark): a CD image
//   0x10185   "DVD": a DVD or UMD image
//   0x8050    volume space size, both byte orders, in sectors
//   0x8084    path table size in bytes
//   0x808C    sector of the type-L path table
//   0x809E    sector of the root directory
//
// A directory record: 0 length, 2 extent (LE, then BE), 10 data length (LE,
// then BE), 25 flags, 32 identifier length, 33 identifier. The first two
// records of a directory are its own (identifier 0x00) and its parent's (0x01).
#include "quarry/frame/exports.hpp"
#include "quarry/frame/probe.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/hexfield.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/sectors.hpp"
#include "quarry/frame/writers.hpp"
#include "quarry/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using quarry::hex_text;
using quarry::InputFile;
using quarry::kSectorSize;

constexpr uint64_t kCdMark = 0x8400;
constexpr uint64_t kDvdMark = 0x10185;
constexpr uint64_t kVolumeSpaceSize = 0x8050;
constexpr uint64_t kPathTableSize = 0x8084;
constexpr uint64_t kPathTableSector = 0x808C;
constexpr uint64_t kRootSector = 0x809E;
constexpr uint32_t kFirstFreeSector = 17; // after the system area and the primary volume descriptor
// No real tree needs a longer path table (a directory takes at least 10 bytes).
constexpr uint32_t kPathTableMax = 4u << 20;
// A record needs 34 bytes, so none begins past this offset of its sector.
constexpr std::size_t kLastRecordStart = kSectorSize - 34;
// A path must leave its list line within 2047 characters, line feed included.
constexpr std::size_t kPathMax = quarry::kListLineMax - quarry::kNameColumn3 - 1;
constexpr unsigned char kFlagDirectory = 0x02;
constexpr unsigned char kFlagHidden = 0x01;
// The tag of a UDF file entry descriptor: identifier 261, version 2.
constexpr unsigned char kFileEntryTag[4] = {0x05, 0x01, 0x02, 0x00};
// Directory and probe reads go in blocks of this many sectors.
constexpr uint64_t kBlockSectors = 64;

[[noreturn]] void damaged(const InputFile &image, const std::string &detail)
{
    quarry::stop_damaged_table(image.path(), detail);
}

bool has_mark(InputFile &image, uint64_t offset, const char (&mark)[4])
{
    char bytes[3];
    return image.try_read(offset, bytes, 3) && std::memcmp(bytes, mark, 3) == 0;
}

// An identifier as a name: it ends at the first ";" (the version) or NUL.
std::string identifier_name(const unsigned char *identifier, std::size_t length)
{
    std::string name(reinterpret_cast<const char *>(identifier), length);
    return name.substr(0, name.find_first_of(std::string(";\0", 2)));
}

struct Directory {
    uint32_t sector = 0;
    std::string name;      // from the first path table record with this sector
    uint64_t sectors = 1;  // from the data length of its own record
    uint32_t parent = 0;   // the sector in its parent record
    std::string path;      // "" for the root, else "\A\B"
    enum State { Unresolved, Resolving, Resolved } state = Unresolved;
};

// The directory tree of an image: the path table's directories, each with the
// length of its own record and the path made of its ancestors' names.
class DirectoryTree {
public:
    explicit DirectoryTree(InputFile &image);

    // In sector order.
    const std::vector<Directory> &directories() const { return dirs_; }
    bool is_directory(uint32_t sector) const { return index_.count(sector) != 0; }
    // The sector after the last sector of the last directory.
    uint64_t end() const { return dirs_.back().sector + dirs_.back().sectors; }

private:
    void read_path_table();
    void read_own_records(Directory &dir);
    void resolve_path(std::size_t i);

    InputFile &image_;
    uint32_t root_ = 0;
    std::vector<Directory> dirs_;
    std::map<uint32_t, std::size_t> index_; // sector -> position in dirs_
};

DirectoryTree::DirectoryTree(InputFile &image) : image_(image)
{
    root_ = image.le32(kRootSector, "the root directory sector");
    if (root_ < kFirstFreeSector)
        damaged(image, "the root directory sector " + std::to_string(root_) +
                           " lies in the system area or on the volume descriptor");
    if (!image.holds(root_ * kSectorSize, kSectorSize))
        damaged(image, "the root directory sector " + std::to_string(root_) + " lies past the end of the image");
    read_path_table();
    for (Directory &dir : dirs_)
        read_own_records(dir);
    for (std::size_t i = 1; i < dirs_.size(); ++i) {
        if (dirs_[i - 1].sector + dirs_[i - 1].sectors > dirs_[i].sector)
            damaged(image, "the directories at sectors " + std::to_string(dirs_[i - 1].sector) + " and " +
                               std::to_string(dirs_[i].sector) + " overlap");
    }
    for (std::size_t i = 0; i < dirs_.size(); ++i)
        resolve_path(i);
}

void DirectoryTree::read_path_table()
{
    const uint32_t size = image_.le32(kPathTableSize, "the path table size");
    const uint32_t sector = image_.le32(kPathTableSector, "the path table sector");
    if (size < 10 || size > kPathTableMax)
        damaged(image_, "the path table size of " + std::to_string(size) + " bytes describes no directory tree");
    if (!image_.holds(sector * kSectorSize, size))
        damaged(image_, "the path table at sector " + std::to_string(sector) + " lies past the end of the image");
    std::vector<unsigned char> table(size);
    image_.read(sector * kSectorSize, table.data(), size, "the path table");

    std::map<uint32_t, std::string> names;
    names[root_] = "";
    // Records follow each other up to a zero identifier length or the table's end.
    for (std::size_t at = 0; at + 8 <= size && table[at] != 0;) {
        const std::size_t length = table[at];
        if (at + 8 + length > size)
            damaged(image_, "the path table record at byte " + std::to_string(at) + " runs past the end of the table");
        const uint32_t extent = quarry::get_le32(&table[at + 2]);
        // The first record naming a sector gives the directory its name.
        names.emplace(extent, identifier_name(&table[at + 8], length));
        at += 8 + length + (length & 1);
        qz_pump_messages();
    }
    for (const auto &[extent, name] : names) {
        index_[extent] = dirs_.size();
        Directory dir;
        dir.sector = extent;
        dir.name = name;
        dirs_.push_back(std::move(dir));
    }
    Directory &root = dirs_[index_.at(root_)];
    root.name.clear();
    root.state = Directory::Resolved;
}

void DirectoryTree::read_own_records(Directory &dir)
{
    const std::string where = "the directory at sector " + std::to_string(dir.sector);
    if (!image_.holds(dir.sector * kSectorSize, kSectorSize))
        damaged(image_, where + " lies past the end of the image");
    unsigned char s[kSectorSize];
    image_.read(dir.sector * kSectorSize, s, kSectorSize, where);
    auto is_own_record = [&](std::size_t at, unsigned char identifier) {
        return at <= kLastRecordStart && s[at] >= 34 && at + s[at] <= kSectorSize && (s[at + 25] & kFlagDirectory) &&
               s[at + 32] == 1 && s[at + 33] == identifier;
    };
    if (!is_own_record(0, 0) || quarry::get_le32(s + 2) != dir.sector || !is_own_record(s[0], 1))
        damaged(image_, where + " does not begin with its own and its parent's records");
    const uint64_t length = quarry::get_le32(s + 10);
    dir.sectors = std::max<uint64_t>(1, quarry::sectors_for(length));
    dir.parent = quarry::get_le32(s + s[0] + 2);
    if (!image_.holds(dir.sector * kSectorSize, dir.sectors * kSectorSize))
        damaged(image_, where + " (" + std::to_string(length) + " bytes) runs past the end of the image");
    // List lines hold the byte position of every record in 32 bits.
    if ((dir.sector + dir.sectors) * kSectorSize > UINT32_MAX)
        damaged(image_, where + " lies beyond 4 GiB, where a list line cannot point at its records");
}

// The path of a directory: its ancestors' names from below the root down,
// then its own. The parent records are followed upwards until a directory
// whose path is known; a directory met twice on the way is a loop.
void DirectoryTree::resolve_path(std::size_t i)
{
    std::vector<std::size_t> chain;
    for (std::size_t j = i; dirs_[j].state != Directory::Resolved; j = index_.at(dirs_[j].parent)) {
        if (dirs_[j].state == Directory::Resolving)
            damaged(image_, "the parent records of the directories at sector " + std::to_string(dirs_[j].sector) +
                                " and above form a loop");
        if (!is_directory(dirs_[j].parent))
            damaged(image_, "the directory at sector " + std::to_string(dirs_[j].sector) + " names sector " +
                                std::to_string(dirs_[j].parent) + " as its parent, which the path table does not list");
        dirs_[j].state = Directory::Resolving;
        chain.push_back(j);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Directory &dir = dirs_[*it];
        dir.path = dirs_[index_.at(dir.parent)].path + "\\" + quarry::member_path_component(dir.name);
        if (dir.path.size() > kPathMax)
            damaged(image_, "the path of the directory at sector " + std::to_string(dir.sector) + " is longer than " +
                                std::to_string(kPathMax) + " characters");
        dir.state = Directory::Resolved;
    }
}

// The first sector of the files: on a CD the sector after the directories; on
// a DVD the first sector from there on that is not a UDF file entry.
uint32_t data_start(InputFile &image, const DirectoryTree &tree, bool cd)
{
    uint64_t sector = tree.end();
    if (cd)
        return static_cast<uint32_t>(sector);
    const uint64_t sectors = image.size() / kSectorSize;
    std::vector<unsigned char> block;
    while (sector < sectors) {
        const uint64_t count = std::min(kBlockSectors, sectors - sector);
        block.resize(count * kSectorSize);
        image.read(sector * kSectorSize, block.data(), block.size(), "the sectors after the directories");
        for (uint64_t i = 0; i < count; ++i, ++sector) {
            if (std::memcmp(&block[i * kSectorSize], kFileEntryTag, sizeof kFileEntryTag) != 0)
                return static_cast<uint32_t>(sector);
        }
        qz_pump_messages();
    }
    return static_cast<uint32_t>(sector);
}

struct Outputs {
    quarry::ListWriter list;
    quarry::OutputFile fileList;
    quarry::RecordWriter records;
    uint32_t dataStart = 0;

    void add(uint32_t extent, uint32_t size, uint32_t position, const std::string &path)
    {
        list.add(extent, size, position, path);
        char sector[16];
        std::snprintf(sector, sizeof sector, "%07i , ", static_cast<int>(extent));
        fileList.write(sector + path + "\r\n");
        // Only record 0 tells the host the head's length, and the host takes the
        // smallest position for it: a file said to lie inside the head must not
        // shorten it.
        records.add(extent >= dataStart && extent <= 0x7FFFFFFFu ? extent : dataStart);
    }
};

// Lists the files of one sector of a directory.
void list_sector(const InputFile &image, const DirectoryTree &tree, const Directory &dir, uint64_t sector,
                 const unsigned char *s, Outputs &out)
{
    for (std::size_t at = 0; at <= kLastRecordStart && s[at] != 0; at += s[at]) {
        const uint64_t position = sector * kSectorSize + at;
        const std::size_t length = s[at];
        if (at + length > kSectorSize)
            damaged(image, "the directory record at " + hex_text(position) + " runs past the end of its sector");
        if (length < 34 || 33u + s[at + 32] > length)
            damaged(image, "the directory record at " + hex_text(position) + " is too short for its name");
        const unsigned char flags = s[at + 25];
        if (flags & kFlagDirectory) {
            const uint32_t extent = quarry::get_le32(s + at + 2);
            if (!tree.is_directory(extent))
                damaged(image, "the directory record at " + hex_text(position) + " names a directory at sector " +
                                   std::to_string(extent) + " that the path table does not list");
            continue;
        }
        // Hidden files are listed too: a file left out would lose its data in
        // the rebuilt image. Associated files and files in several extents
        // cannot stand as members of their own and stay as they are.
        if ((flags & ~kFlagHidden) != 0)
            continue;
        const std::string path =
            dir.path + "\\" + quarry::member_path_component(identifier_name(s + at + 33, s[at + 32]));
        if (path.size() > kPathMax)
            damaged(image, "the path of the file recorded at " + hex_text(position) + " is longer than " +
                               std::to_string(kPathMax) + " characters");
        const uint32_t extent = quarry::get_le32(s + at + 2), size = quarry::get_le32(s + at + 10);
        if (size != 0 && !image.holds(extent * kSectorSize, size))
            damaged(image, "the file recorded at " + hex_text(position) + " (" + std::to_string(size) +
                               " bytes at sector " + std::to_string(extent) + ") reaches past the end of the image");
        out.add(extent, size, static_cast<uint32_t>(position + 2), path);
    }
}

void extract(const quarry::PluginPaths &paths)
{
    InputFile image(paths.bigFile(), "Code 101e - Error Opening %s");
    const bool cd = has_mark(image, kCdMark, "CD-");
    if (!cd && !has_mark(image, kDvdMark, "DVD"))
        quarry::stop_invalid_header(image, "Code 1101a - invalid file header %s");
    Outputs out{quarry::ListWriter(paths.lbaList(), "Code 1101b - Error Opening %s"),
                quarry::OutputFile(paths.inArchiveFolder("filelist.txt"), "Code 1101c - Error Opening %s"),
                quarry::RecordWriter(paths.recordFile(), "Code 1104- Error Opening %s")};

    const DirectoryTree tree(image);
    out.dataStart = data_start(image, tree, cd);

    // Directory sector order, then record order within a sector.
    std::vector<unsigned char> block;
    for (const Directory &dir : tree.directories()) {
        for (uint64_t first = 0; first < dir.sectors; first += kBlockSectors) {
            const uint64_t count = std::min(kBlockSectors, dir.sectors - first);
            block.resize(count * kSectorSize);
            image.read((dir.sector + first) * kSectorSize, block.data(), block.size(), "a directory");
            for (uint64_t i = 0; i < count; ++i) {
                list_sector(image, tree, dir, dir.sector + first + i, &block[i * kSectorSize], out);
                qz_pump_messages();
            }
        }
    }
    out.records.set_first_position(out.dataStart);
    quarry::commit_together(out.records, out.fileList, out.list);
}

// ---- Rebuild LBA ----------------------------------------------------------------

// The new extent and data length of a file's directory record, each in both
// byte orders.
quarry::RelinkWrite write_both_byte_orders(const quarry::ListLine &line)
{
    quarry::RelinkWrite write;
    write.position = line.position;
    quarry::put_le32(write.bytes, line.offset);
    quarry::put_be32(write.bytes + 4, line.offset);
    quarry::put_le32(write.bytes + 8, line.size);
    quarry::put_be32(write.bytes + 12, line.size);
    write.length = 16;
    return write;
}

// The volume space size of an image of `bytes` bytes: its whole sectors.
uint32_t volume_sectors(uint64_t bytes, const std::string &path)
{
    if (bytes < kVolumeSpaceSize + 8)
        quarry::stop_damaged_table(path, "the image ends before the volume size of its primary volume descriptor");
    if (bytes / kSectorSize > UINT32_MAX)
        quarry::stop_with_code("Code 4002 - Error!!! %s holds 2^32 sectors or more, more than a volume size counts",
                               path);
    return static_cast<uint32_t>(bytes / kSectorSize);
}

void rebuild(const quarry::PluginPaths &paths)
{
    const std::string target = paths.rebuiltArchive();
    // An image whose volume size cannot be written is refused before anything
    // is written; a missing one is left to the relink loop's own message.
    std::error_code error;
    const uint64_t bytes = std::filesystem::file_size(target, error);
    if (!error)
        volume_sectors(bytes, target);

    quarry::relink_into_archive(paths, target, {3, write_both_byte_orders});

    static const char kReopenFail[] = "Code 4001r - Error!!! Opening [%s]";
    std::FILE *image = std::fopen(target.c_str(), "r+b");
    if (!image)
        quarry::stop_with_code(kReopenFail, target);
    unsigned char size[8];
    const uint32_t sectors = volume_sectors(quarry::stream_size(image), target);
    quarry::put_le32(size, sectors);
    quarry::put_be32(size + 4, sectors);
    const bool written = quarry::seek_to(image, kVolumeSpaceSize) && std::fwrite(size, 1, 8, image) == 8;
    if (std::fclose(image) != 0 || !written)
        quarry::stop_with_code(kReopenFail, target);
}

const quarry::PluginInfo kInfo{quarry::filter_text({"ISO File(*.ISO)", "*.ISO"}), {}, 1, 1,
                               "PS2 CdDvd5 |PSP UMD ISO Shrinker *.ISO"};

// An image the plug-in can list: a PS2 CD or DVD mark and an ISO 9660
// primary volume descriptor whose root directory lies in the image.
quarry::Probe probe(const std::string &folder, const std::string &name)
{
    quarry::ProbeFile image(folder + name);
    const bool cd = image.has_at(kCdMark, "CD-");
    if (!cd && !image.has_at(kDvdMark, "DVD"))
        return quarry::Probe::none();
    const std::string mark = cd ? "PS2 CD mark" : "DVD mark";
    uint32_t root = 0;
    if (image.has_at(0x8000, "\x01" "CD001") && image.le32(kRootSector, root) && root >= kFirstFreeSector &&
        quarry::fits(uint64_t(root) * kSectorSize, kSectorSize, image.size()))
        return quarry::Probe::claim(100, "ISO 9660 volume with the " + mark);
    return quarry::Probe::claim(40, mark + ", but no ISO 9660 volume descriptor");
}

} // namespace

QUARRY_DEFINE_PLUGIN(kInfo, extract, rebuild)
QUARRY_DEFINE_PROBE(probe)
QUARRY_DEFINE_KEEP_PLACES()
