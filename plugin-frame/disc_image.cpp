#include "quarry/frame/disc_image.hpp"

#include "quarry/frame/files.hpp"
#include "quarry/frame/hexfield.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/platform.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace quarry::disc {

namespace {

// Directory extents and descriptor sequences longer than this are taken as damage.
constexpr uint64_t kDirectoryMax = 64u << 20;
constexpr std::size_t kEntriesMax = 4u << 20; // files and directories of one tree
constexpr uint32_t kAnchorSector = 256;

bool read_at(std::FILE *f, uint64_t bytes, uint64_t offset, void *into, std::size_t length)
{
    if (offset > bytes || length > bytes - offset)
        return false;
    return seek_to(f, offset) && std::fread(into, 1, length, f) == length;
}

uint32_t be32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t le64(const unsigned char *p) { return get_le32(p) | (uint64_t(get_le32(p + 4)) << 32); }

std::string at_text(uint64_t offset) { return hex_text(offset); }

void append_utf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string ucs2_name(const unsigned char *p, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        append_utf8(out, (uint32_t(p[i]) << 8) | p[i + 1]);
    return out;
}

// A name as the trees compare: cut at the version, without a trailing dot, upper case.
std::string plain_name(std::string name)
{
    name = name.substr(0, name.find(';'));
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

class Reader {
public:
    Reader(std::FILE *f, Image &image) : f_(f), image_(image) {}

    bool read(uint64_t offset, void *into, std::size_t length) { return read_at(f_, image_.bytes, offset, into, length); }
    void problem(std::string text) { image_.problems.push_back(std::move(text)); }
    void claim(uint64_t first, uint64_t count, std::string what)
    {
        image_.structures.push_back({first, count, std::move(what)});
    }

    void volume_descriptors();
    void walk_tree(Tree &tree, const unsigned char *rootRecord, bool joliet);
    void path_tables(const unsigned char *vd, const std::string &name);
    void udf();

private:
    void rock_ridge(const unsigned char *record, std::size_t length, uint64_t position);
    bool udf_entry(uint32_t block, const std::string &path, bool directory, std::set<uint32_t> &seen, int depth);
    bool udf_directory(const unsigned char *fe, bool extended, uint32_t block, const std::string &path,
                       std::set<uint32_t> &seen, int depth);

    std::FILE *f_;
    Image &image_;
};

void Reader::volume_descriptors()
{
    unsigned char vd[kSector];
    uint64_t sector = 16;
    for (; sector < 16 + 64; ++sector) {
        if (!read(sector * kSector, vd, kSector) || std::memcmp(vd + 1, "CD001", 5) != 0)
            break;
        claim(sector, 1, "a volume descriptor");
        if (vd[0] == 255) {
            ++sector;
            break;
        }
        if (vd[0] == 1 && !image_.primary) {
            image_.primary = true;
            image_.volumeSectors = get_le32(vd + 80);
            Tree tree;
            tree.name = "ISO 9660";
            tree.descriptor = sector * kSector;
            image_.trees.insert(image_.trees.begin(), tree);
            path_tables(vd, "ISO 9660");
            walk_tree(image_.trees.front(), vd + 156, false);
        } else if (vd[0] == 2 && vd[88] == '%' && vd[89] == '/' && (vd[90] == '@' || vd[90] == 'C' || vd[90] == 'E')) {
            Tree tree;
            tree.name = "Joliet";
            tree.descriptor = sector * kSector;
            image_.trees.push_back(tree);
            path_tables(vd, "Joliet");
            walk_tree(image_.trees.back(), vd + 156, true);
        }
    }
    // The UDF volume recognition sequence after the terminator.
    for (; sector < 16 + 64; ++sector) {
        if (!read(sector * kSector, vd, 6) || vd[0] != 0)
            break;
        if (std::memcmp(vd + 1, "BEA01", 5) && std::memcmp(vd + 1, "NSR02", 5) && std::memcmp(vd + 1, "NSR03", 5) &&
            std::memcmp(vd + 1, "TEA01", 5) && std::memcmp(vd + 1, "BOOT2", 5))
            break;
        claim(sector, 1, "the UDF recognition sequence");
    }
}

void Reader::path_tables(const unsigned char *vd, const std::string &name)
{
    const uint32_t size = get_le32(vd + 132);
    const uint64_t sectors = (uint64_t(size) + kSector - 1) / kSector;
    if (size == 0 || sectors > kDirectoryMax / kSector) {
        problem("the " + name + " path table size of " + std::to_string(size) + " bytes is impossible");
        return;
    }
    const uint32_t at[4] = {get_le32(vd + 140), get_le32(vd + 144), be32(vd + 148), be32(vd + 152)};
    for (int i = 0; i < 4; ++i) {
        if (at[i] == 0)
            continue;
        if ((uint64_t(at[i]) + sectors) * kSector > image_.bytes)
            problem("the " + name + " path table at sector " + std::to_string(at[i]) + " lies past the end of the image");
        else
            claim(at[i], sectors, "the " + name + " path table");
    }
}

// Rock Ridge: a continuation area ("CE") holds more system-use entries in a
// sector of its own, which must stay where it is.
void Reader::rock_ridge(const unsigned char *record, std::size_t length, uint64_t position)
{
    std::size_t at = 33 + record[32] + ((record[32] & 1) ? 0 : 1);
    while (at + 4 <= length) {
        const std::size_t entry = record[at + 2];
        if (entry < 4 || at + entry > length)
            break;
        if (record[at] == 'C' && record[at + 1] == 'E' && entry >= 28) {
            const uint32_t block = get_le32(record + at + 4), offset = get_le32(record + at + 12),
                           size = get_le32(record + at + 20);
            const uint64_t end = uint64_t(block) * kSector + offset + size;
            if (end > image_.bytes || size > kDirectoryMax)
                problem("the Rock Ridge continuation area named at " + at_text(position) +
                        " lies past the end of the image");
            else
                claim(block, (uint64_t(offset) + size + kSector - 1) / kSector, "a Rock Ridge continuation area");
        }
        at += entry;
    }
}

void Reader::walk_tree(Tree &tree, const unsigned char *rootRecord, bool joliet)
{
    struct Pending {
        uint32_t extent, size;
        std::string path;
    };
    std::vector<Pending> pending{{get_le32(rootRecord + 2), get_le32(rootRecord + 10), ""}};
    std::set<uint32_t> seen;
    std::vector<unsigned char> dir;
    std::size_t entries = 0;
    while (!pending.empty()) {
        const Pending d = pending.back();
        pending.pop_back();
        if (!seen.insert(d.extent).second)
            continue;
        const uint64_t sectors = std::max<uint64_t>(1, (uint64_t(d.size) + kSector - 1) / kSector);
        const std::string where = "the " + tree.name + " directory " + (d.path.empty() ? "\\" : d.path);
        if (d.size > kDirectoryMax || d.extent < 16 ||
            (uint64_t(d.extent) + sectors) * kSector > image_.bytes) {
            problem(where + " at sector " + std::to_string(d.extent) + " lies outside the image");
            continue;
        }
        dir.resize(sectors * kSector);
        if (!read(uint64_t(d.extent) * kSector, dir.data(), dir.size())) {
            problem(where + " cannot be read");
            continue;
        }
        claim(d.extent, sectors, where);
        tree.directories.push_back({d.extent, sectors, d.path});
        std::string previous; // ISO 9660 keeps the records of a directory sorted by identifier
        for (uint64_t s = 0; s < sectors; ++s) {
            const unsigned char *sector = dir.data() + s * kSector;
            for (std::size_t at = 0; at < kSector && sector[at] != 0;) {
                const unsigned char *r = sector + at;
                const std::size_t length = r[0];
                const uint64_t position = (d.extent + s) * kSector + at;
                if (at + 34 > kSector || length < 34 || at + length > kSector || 33u + r[32] > length) {
                    problem("the " + tree.name + " directory record at " + at_text(position) +
                            " runs past the end of its sector or is too short for its name");
                    break;
                }
                if (s * kSector + at + length > d.size && d.size != 0)
                    problem("the " + tree.name + " directory record at " + at_text(position) +
                            " lies past the end of its directory's extent");
                if (!joliet)
                    rock_ridge(r, length, position);
                const bool own = r[32] == 1 && r[33] <= 1;
                if (!own) {
                    std::string name = joliet ? ucs2_name(r + 33, r[32])
                                              : std::string(reinterpret_cast<const char *>(r + 33), r[32]);
                    if (!joliet) {
                        std::string key(reinterpret_cast<const char *>(r + 33), r[32]);
                        if (!previous.empty() && key < previous)
                            problem("the ISO 9660 directory record at " + at_text(position) + " (" + plain_name(key) +
                                    ") is not sorted after " + plain_name(previous));
                        previous = key;
                    }
                    name = plain_name(name);
                    if (++entries > kEntriesMax) {
                        problem("the " + tree.name + " tree holds more than " + std::to_string(kEntriesMax) + " entries");
                        return;
                    }
                    if (r[25] & 0x02) {
                        pending.push_back({get_le32(r + 2), get_le32(r + 10), d.path + "\\" + name});
                    } else {
                        tree.files.push_back({d.path + "\\" + name, position, get_le32(r + 2), get_le32(r + 10), r[25]});
                    }
                }
                at += length;
            }
        }
        qz_pump_messages();
    }
}

// ---- UDF -----------------------------------------------------------------------

uint16_t crc_itu(const unsigned char *p, std::size_t length)
{
    uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

unsigned char tag_checksum(const unsigned char *d)
{
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4)
            sum += d[i];
    return static_cast<unsigned char>(sum);
}

std::string dstring(const unsigned char *p, std::size_t length)
{
    if (length == 0)
        return {};
    if (p[0] == 16)
        return ucs2_name(p + 1, length - 1);
    return std::string(reinterpret_cast<const char *>(p + 1), length - 1);
}

constexpr std::size_t kAdShort = 8, kAdLong = 16;

bool crc_ok(const unsigned char *d)
{
    const std::size_t length = get_le16(d + 10);
    return length <= kSector - 16 && crc_itu(d + 16, length) == get_le16(d + 8);
}

} // namespace

bool udf_tag_is(const unsigned char *d, uint16_t id, uint32_t location)
{
    return get_le16(d) == id && d[4] == tag_checksum(d) && get_le32(d + 12) == location;
}

void udf_seal(unsigned char *d, uint32_t location)
{
    put_le32(d + 12, location);
    const std::size_t length = std::min<std::size_t>(get_le16(d + 10), kSector - 16);
    const uint16_t crc = crc_itu(d + 16, length);
    d[8] = static_cast<unsigned char>(crc);
    d[9] = static_cast<unsigned char>(crc >> 8);
    d[4] = tag_checksum(d);
}

namespace {

// The one allocation descriptor of a file entry. False (with `why`) for what
// a rebuild cannot follow.
struct EntryLayout {
    std::size_t adStart = 0, adLength = 0, adSize = 0;
};

bool entry_layout(const unsigned char *fe, bool extended, EntryLayout &layout, std::string &why)
{
    const std::size_t base = extended ? 216 : 176;
    const uint32_t ea = get_le32(fe + (extended ? 208 : 168)), ad = get_le32(fe + (extended ? 212 : 172));
    const unsigned kind = get_le16(fe + 34) & 7;
    if (ea > kSector || ad > kSector || base + ea + ad > kSector) {
        why = "a file entry longer than its sector";
        return false;
    }
    if (kind == 3) {
        why = "data embedded in a file entry";
        return false;
    }
    if (kind == 2) {
        why = "extended allocation descriptors";
        return false;
    }
    layout.adSize = kind == 0 ? kAdShort : kAdLong;
    layout.adStart = base + ea;
    layout.adLength = ad;
    if (ad > layout.adSize) {
        why = "several extents for one file";
        return false;
    }
    if (ad != 0 && ad != layout.adSize) {
        why = "an allocation descriptor of the wrong length";
        return false;
    }
    if (ad != 0 && (get_le32(fe + layout.adStart) >> 30) != 0) {
        why = "an extent that is not recorded";
        return false;
    }
    return true;
}

} // namespace

bool Reader::udf_entry(uint32_t block, const std::string &path, bool directory, std::set<uint32_t> &seen, int depth)
{
    Udf &udf = image_.udf;
    const uint64_t sector = uint64_t(udf.partitionStart) + block;
    unsigned char fe[kSector];
    if (!read(sector * kSector, fe, kSector) || !(udf_tag_is(fe, 261, block) || udf_tag_is(fe, 266, block))) {
        problem("the UDF file entry of " + (path.empty() ? std::string("\\") : path) + " at sector " +
                std::to_string(sector) + " is missing or damaged");
        return false;
    }
    claim(sector, 1, "a UDF file entry");
    if (!crc_ok(fe))
        problem("the UDF file entry at sector " + std::to_string(sector) + " has a wrong CRC");
    const bool extended = get_le16(fe) == 266;
    EntryLayout layout;
    std::string why;
    if (!entry_layout(fe, extended, layout, why)) {
        if (udf.unsupported.empty())
            udf.unsupported = why + " (" + (path.empty() ? std::string("\\") : path) + ")";
        return false;
    }
    const bool isDirectory = fe[27] == 4;
    if (directory != isDirectory) {
        problem("the UDF file entry of " + path + " does not say " + (directory ? "directory" : "file"));
        return false;
    }
    if (!directory) {
        if (udf.files.size() >= kEntriesMax) {
            problem("the UDF tree holds more than " + std::to_string(kEntriesMax) + " files");
            return false;
        }
        UdfFile file;
        file.path = path;
        file.entry = sector * kSector;
        file.extended = extended;
        file.size = le64(fe + 56);
        if (layout.adLength) {
            file.hasExtent = true;
            file.extent = udf.partitionStart + get_le32(fe + layout.adStart + 4);
            if ((get_le32(fe + layout.adStart) & 0x3FFFFFFF) < file.size) {
                if (udf.unsupported.empty())
                    udf.unsupported = "several extents for one file (" + path + ")";
                return false;
            }
        }
        udf.files.push_back(file);
        return true;
    }
    if (!seen.insert(block).second || depth > 256)
        return true;
    return udf_directory(fe, extended, block, path, seen, depth);
}

bool Reader::udf_directory(const unsigned char *fe, bool extended, uint32_t, const std::string &path,
                           std::set<uint32_t> &seen, int depth)
{
    Udf &udf = image_.udf;
    EntryLayout layout;
    std::string why;
    entry_layout(fe, extended, layout, why);
    const uint64_t length = le64(fe + 56);
    if (length == 0 || layout.adLength == 0)
        return true;
    const uint64_t first = uint64_t(udf.partitionStart) + get_le32(fe + layout.adStart + 4);
    if (length > kDirectoryMax || (first * kSector + length) > image_.bytes) {
        problem("the UDF directory " + (path.empty() ? std::string("\\") : path) + " lies outside the image");
        return false;
    }
    std::vector<unsigned char> data(static_cast<std::size_t>(length));
    if (!read(first * kSector, data.data(), data.size()))
        return false;
    claim(first, (length + kSector - 1) / kSector, "a UDF directory");
    for (std::size_t at = 0; at + 38 <= data.size();) {
        const unsigned char *fid = data.data() + at;
        if (get_le16(fid) != 257) {
            problem("the UDF directory " + path + " holds something else than file identifiers at byte " +
                    std::to_string(at));
            return false;
        }
        const std::size_t nameLength = fid[19], use = get_le16(fid + 36);
        const std::size_t total = (38 + use + nameLength + 3) & ~std::size_t(3);
        if (at + 38 + use + nameLength > data.size())
            break;
        const unsigned char flags = fid[18];
        if (!(flags & 0x0C)) { // neither deleted nor the parent
            const std::string name = dstring(fid + 38 + use, nameLength);
            if (!udf_entry(get_le32(fid + 24), path + "\\" + name, (flags & 0x02) != 0, seen, depth + 1) &&
                !udf.unsupported.empty())
                return false;
        }
        at += total;
        qz_pump_messages();
    }
    return true;
}

void Reader::udf()
{
    Udf &udf = image_.udf;
    unsigned char d[kSector];
    if (!read(kAnchorSector * kSector, d, kSector) || !udf_tag_is(d, 2, kAnchorSector))
        return;
    udf.present = true;
    udf.anchor = kAnchorSector * kSector;
    claim(kAnchorSector, 1, "the UDF anchor");
    uint32_t fsdBlock = 0, integrityAt = 0, integrityLength = 0, partitionNumber = 0;
    bool logical = false, partition = false;
    for (int sequence = 0; sequence < 2; ++sequence) {
        unsigned char anchor[kSector];
        read(kAnchorSector * kSector, anchor, kSector);
        const uint32_t length = get_le32(anchor + 16 + 8 * sequence), at = get_le32(anchor + 20 + 8 * sequence);
        const uint64_t sectors = std::min<uint64_t>(length / kSector, 64);
        if (sectors == 0)
            continue;
        claim(at, sectors, sequence ? "the UDF reserve volume descriptors" : "the UDF volume descriptors");
        for (uint64_t i = 0; i < sectors; ++i) {
            const uint32_t s = static_cast<uint32_t>(at + i);
            if (!read(uint64_t(s) * kSector, d, kSector) || get_le16(d) == 8)
                break;
            if (udf_tag_is(d, get_le16(d), s) && !crc_ok(d))
                problem("the UDF volume descriptor at sector " + std::to_string(s) + " has a wrong CRC");
            if (udf_tag_is(d, 5, s)) {
                udf.partitionDescriptors.push_back(uint64_t(s) * kSector);
                if (!partition) {
                    partition = true;
                    partitionNumber = get_le16(d + 22);
                    udf.partitionStart = get_le32(d + 188);
                    udf.partitionLength = get_le32(d + 192);
                }
            } else if (udf_tag_is(d, 6, s) && !logical) {
                logical = true;
                if (get_le32(d + 212) != kSector)
                    udf.unsupported = "a logical block size of " + std::to_string(get_le32(d + 212)) + " bytes";
                const uint32_t maps = get_le32(d + 268);
                std::size_t mapAt = 440;
                for (uint32_t m = 0; m < maps && mapAt + 2 <= kSector; ++m) {
                    const unsigned type = d[mapAt], mapLength = d[mapAt + 1];
                    if (type == 2 && udf.unsupported.empty()) {
                        const std::string id(reinterpret_cast<const char *>(d + std::min<std::size_t>(mapAt + 5, kSector - 23)), 23);
                        udf.unsupported = id.find("Metadata") != std::string::npos ? "a metadata partition"
                                          : id.find("Sparable") != std::string::npos ? "a sparable partition"
                                          : id.find("Virtual") != std::string::npos  ? "a virtual partition"
                                                                                     : "a partition map of type 2";
                    } else if (maps > 1 && udf.unsupported.empty()) {
                        udf.unsupported = "several partitions";
                    } else if (type == 1 && mapAt + 6 <= kSector && get_le16(d + mapAt + 4) != partitionNumber &&
                               partition && udf.unsupported.empty()) {
                        udf.unsupported = "a partition map that names no partition descriptor";
                    }
                    if (mapLength == 0)
                        break;
                    mapAt += mapLength;
                }
                fsdBlock = get_le32(d + 252);
                integrityLength = get_le32(d + 432);
                integrityAt = get_le32(d + 436);
            }
        }
    }
    if (!partition || !logical) {
        problem("the UDF volume descriptors lack a partition or a logical volume");
        return;
    }
    if (integrityLength >= kSector && read(uint64_t(integrityAt) * kSector, d, kSector) && udf_tag_is(d, 9, integrityAt)) {
        udf.integrity = uint64_t(integrityAt) * kSector;
        claim(integrityAt, std::min<uint64_t>(integrityLength / kSector, 64), "the UDF integrity sequence");
    }
    if (!udf.unsupported.empty())
        return;
    const uint64_t fsd = uint64_t(udf.partitionStart) + fsdBlock;
    if (!read(fsd * kSector, d, kSector) || !udf_tag_is(d, 256, fsdBlock)) {
        problem("the UDF file set descriptor at sector " + std::to_string(fsd) + " is missing or damaged");
        return;
    }
    claim(fsd, 1, "the UDF file set descriptor");
    // The terminating descriptor that usually follows it.
    unsigned char next[kSector];
    if (read((fsd + 1) * kSector, next, kSector) && udf_tag_is(next, 8, fsdBlock + 1))
        claim(fsd + 1, 1, "the UDF file set terminator");
    std::set<uint32_t> seen;
    udf_entry(get_le32(d + 404), "", true, seen, 0);
}

Image read_image(std::FILE *f, uint64_t bytes)
{
    Image image;
    image.bytes = bytes;
    Reader reader(f, image);
    reader.volume_descriptors();
    reader.udf();
    return image;
}

bool is_member(const FileRecord &file) { return (file.flags & ~0x01) == 0; }

namespace {

// The claimed runs, sorted and merged.
std::vector<std::pair<uint64_t, uint64_t>> claimed_runs(const Image &image)
{
    std::vector<std::pair<uint64_t, uint64_t>> runs{{0, 16}};
    for (const Span &s : image.structures)
        runs.push_back({s.first, s.first + s.count});
    if (!image.trees.empty())
        for (const FileRecord &f : image.trees.front().files)
            if (f.size)
                runs.push_back({f.extent, f.extent + (uint64_t(f.size) + kSector - 1) / kSector});
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto &r : runs) {
        if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    return merged;
}

bool all_zero(const unsigned char *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

} // namespace

std::vector<Span> unclaimed_data(std::FILE *f, const Image &image)
{
    std::vector<Span> found;
    const uint64_t sectors = image.bytes / kSector;
    auto note = [&](uint64_t s) {
        if (!found.empty() && found.back().first + found.back().count == s)
            ++found.back().count;
        else
            found.push_back({s, 1, "unclaimed data"});
    };
    const auto runs = claimed_runs(image);
    std::vector<unsigned char> block;
    auto scan = [&](uint64_t from, uint64_t to) {
        for (uint64_t s = from; s < to;) {
            // Holes of a sparse image hold zeros: skipped unread.
            const uint64_t data = qz_skip_hole(f, s * kSector) / kSector;
            if (data > s) {
                s = data;
                continue;
            }
            const uint64_t count = std::min<uint64_t>(to - s, 256);
            block.resize(count * kSector);
            if (!read_at(f, image.bytes, s * kSector, block.data(), block.size()))
                return;
            for (uint64_t i = 0; i < count; ++i) {
                const unsigned char *p = block.data() + i * kSector;
                if (!all_zero(p, kSector) && !udf_tag_is(p, 2, static_cast<uint32_t>(s + i)))
                    note(s + i);
            }
            s += count;
            qz_pump_messages();
        }
    };
    uint64_t at = 16;
    for (const auto &[first, end] : runs) {
        if (first > at)
            scan(at, std::min(first, sectors));
        at = std::max(at, end);
    }
    if (at < sectors)
        scan(at, sectors);
    return found;
}

std::string describe_spans(const std::vector<Span> &spans)
{
    std::string text;
    uint64_t total = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        total += spans[i].count;
        if (i < 20) {
            text += (i ? ", " : "") + std::to_string(spans[i].first);
            if (spans[i].count > 1)
                text += "-" + std::to_string(spans[i].first + spans[i].count - 1);
        } else if (i == 20) {
            text += ", ...";
        }
    }
    return "sectors " + text + " (" + std::to_string(total) + " sectors, " + std::to_string(total * kSector) + " bytes)";
}

// ---- verify ------------------------------------------------------------------------

namespace {

std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Every other tree against the ISO 9660 one: the same files with the same extents and sizes.
void compare_trees(const Image &image, std::vector<std::string> &problems)
{
    const Tree &iso = image.trees.front();
    std::multiset<std::pair<uint32_t, uint32_t>> isoFiles;
    for (const FileRecord &f : iso.files)
        if (f.size)
            isoFiles.insert({f.extent, f.size});
    auto compare = [&](const std::string &name, const std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>> &files,
                       std::size_t count) {
        std::multiset<std::pair<uint32_t, uint32_t>> left = isoFiles;
        for (const auto &[path, place] : files) {
            if (!place.second)
                continue;
            auto it = left.find(place);
            if (it == left.end())
                problems.push_back("the " + name + " file " + path + " (" + std::to_string(place.second) +
                                   " bytes at sector " + std::to_string(place.first) +
                                   ") has no ISO 9660 file with that extent and size");
            else
                left.erase(it);
        }
        for (const auto &place : left)
            problems.push_back("the ISO 9660 file of " + std::to_string(place.second) + " bytes at sector " +
                               std::to_string(place.first) + " has no " + name + " file with that extent and size");
        if (count != iso.files.size())
            problems.push_back("the " + name + " tree lists " + std::to_string(count) + " files, the ISO 9660 tree " +
                               std::to_string(iso.files.size()));
    };
    for (std::size_t t = 1; t < image.trees.size(); ++t) {
        std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>> files;
        for (const FileRecord &f : image.trees[t].files)
            files.push_back({f.path, {f.extent, f.size}});
        compare(image.trees[t].name, files, files.size());
    }
    if (image.udf.present && image.udf.unsupported.empty()) {
        std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>> files;
        for (const UdfFile &f : image.udf.files)
            files.push_back({f.path, {f.hasExtent ? f.extent : 0, static_cast<uint32_t>(f.size)}});
        compare("UDF", files, files.size());
    }
}

void check_path_table(std::FILE *f, const Image &image, const Tree &tree, std::vector<std::string> &problems)
{
    unsigned char vd[kSector];
    if (!read_at(f, image.bytes, tree.descriptor, vd, kSector))
        return;
    const uint32_t size = get_le32(vd + 132);
    if (size == 0 || size > kDirectoryMax)
        return;
    std::set<uint32_t> walked;
    for (const Span &d : tree.directories)
        walked.insert(static_cast<uint32_t>(d.first));
    std::vector<uint32_t> tables[2];
    for (int m = 0; m < 2; ++m) {
        const uint32_t at = m ? be32(vd + 148) : get_le32(vd + 140);
        std::vector<unsigned char> table(size);
        if (!read_at(f, image.bytes, uint64_t(at) * kSector, table.data(), size))
            continue;
        for (std::size_t p = 0; p + 8 <= size && table[p] != 0;) {
            const std::size_t length = table[p];
            tables[m].push_back(m ? be32(&table[p + 2]) : get_le32(&table[p + 2]));
            p += 8 + length + (length & 1);
        }
    }
    const std::set<uint32_t> listed(tables[0].begin(), tables[0].end());
    for (uint32_t s : walked)
        if (!listed.count(s))
            problems.push_back("the " + tree.name + " path table does not list the directory at sector " + std::to_string(s));
    for (uint32_t s : listed)
        if (!walked.count(s))
            problems.push_back("the " + tree.name + " path table lists sector " + std::to_string(s) +
                               ", where the directories hold no directory");
    if (!tables[1].empty() && tables[1] != tables[0])
        problems.push_back("the " + tree.name + " type-M path table differs from the type-L one");
}

const FileRecord *find_file(const Tree &tree, const std::string &path)
{
    for (const FileRecord &f : tree.files)
        if (upper(f.path) == upper(path))
            return &f;
    return nullptr;
}

void check_boot_files(std::FILE *f, const Image &image, std::vector<std::string> &problems)
{
    unsigned char mark[3];
    const bool cd = read_at(f, image.bytes, 0x8400, mark, 3) && std::memcmp(mark, "CD-", 3) == 0;
    const bool dvd = !cd && read_at(f, image.bytes, 0x10185, mark, 3) && std::memcmp(mark, "DVD", 3) == 0;
    if (!cd && !dvd)
        return;
    const Tree &iso = image.trees.front();
    bool psp = false;
    for (const Span &d : iso.directories)
        psp = psp || upper(d.what) == "\\PSP_GAME";
    if (psp) {
        for (const char *name : {"\\PSP_GAME\\SYSDIR\\EBOOT.BIN", "\\PSP_GAME\\SYSDIR\\BOOT.BIN"})
            if (!find_file(iso, name))
                problems.push_back(std::string("the PSP image has no ") + name);
        return;
    }
    const FileRecord *cnf = find_file(iso, "\\SYSTEM.CNF");
    if (!cnf) {
        problems.push_back("the PS2 image has no SYSTEM.CNF");
        return;
    }
    std::string text(std::min<uint32_t>(cnf->size, 4096), '\0');
    if (!read_at(f, image.bytes, uint64_t(cnf->extent) * kSector, text.data(), text.size())) {
        problems.push_back("SYSTEM.CNF lies past the end of the image");
        return;
    }
    const std::size_t boot = text.find("BOOT2");
    if (boot == std::string::npos) {
        problems.push_back("SYSTEM.CNF has no BOOT2 line");
        return;
    }
    std::string line = text.substr(boot, text.find_first_of("\r\n", boot) - boot);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
        problems.push_back("SYSTEM.CNF's BOOT2 line names no file: " + line);
        return;
    }
    std::string path = line.substr(colon + 1);
    path = path.substr(0, path.find(';'));
    path.erase(0, path.find_first_not_of(' '));
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.empty() || path[0] != '\\')
        path = "\\" + path;
    if (!find_file(iso, path))
        problems.push_back("SYSTEM.CNF's BOOT2 names " + path + ", which the image does not hold");
}

} // namespace

std::vector<std::string> verify_image(std::FILE *f, uint64_t bytes)
{
    std::vector<std::string> problems;
    if (bytes % kSector)
        problems.push_back("the image's length of " + std::to_string(bytes) + " bytes is not a multiple of 2048");
    const Image image = read_image(f, bytes);
    if (!image.primary) {
        problems.push_back("no primary volume descriptor (\"CD001\") at sector 16");
        return problems;
    }
    if (uint64_t(image.volumeSectors) * kSector != bytes)
        problems.push_back("the volume size of " + std::to_string(image.volumeSectors) + " sectors (" +
                           std::to_string(uint64_t(image.volumeSectors) * kSector) + " bytes) differs from the image's length of " +
                           std::to_string(bytes) + " bytes");
    problems.insert(problems.end(), image.problems.begin(), image.problems.end());
    if (!image.udf.unsupported.empty())
        problems.push_back("the UDF tree uses " + image.udf.unsupported + ", which cannot be checked");
    for (const Tree &tree : image.trees) {
        for (const FileRecord &file : tree.files)
            if (file.size && uint64_t(file.extent) * kSector + file.size > bytes)
                problems.push_back("the " + tree.name + " file " + file.path + " (" + std::to_string(file.size) +
                                   " bytes at sector " + std::to_string(file.extent) + ") reaches past the end of the image");
        check_path_table(f, image, tree, problems);
    }
    // Files overlapping: only files that begin at one sector may share data.
    std::vector<const FileRecord *> files;
    for (const FileRecord &file : image.trees.front().files)
        if (file.size)
            files.push_back(&file);
    std::sort(files.begin(), files.end(), [](const FileRecord *a, const FileRecord *b) { return a->extent < b->extent; });
    uint64_t reach = 0;
    const FileRecord *reacher = nullptr;
    for (const FileRecord *file : files) {
        if (reacher && file->extent < reach && file->extent != reacher->extent)
            problems.push_back("the files " + reacher->path + " and " + file->path + " overlap");
        const uint64_t end = file->extent + (uint64_t(file->size) + kSector - 1) / kSector;
        if (end > reach) {
            reach = end;
            reacher = file;
        }
    }
    compare_trees(image, problems);
    check_boot_files(f, image, problems);
    return problems;
}

} // namespace quarry::disc
