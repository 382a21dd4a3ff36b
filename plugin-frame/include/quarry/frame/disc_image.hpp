// ISO 9660 disc images as a whole: every directory tree (ISO 9660, Joliet,
// with Rock Ridge continuation areas), the path tables, the UDF bridge, which
// sectors each structure claims, the data no structure or file claims, and
// the checks of `quarry-cli verify`. Shared by the disc-image plug-in, which
// rebuilds images, and the host, which checks them.
//
// Every count and offset comes from the image and is treated as hostile: a
// read past the end, a loop or an impossible length becomes a problem text,
// never a read outside the file or a hang.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quarry::disc {

constexpr uint64_t kSector = 2048;

// A run of sectors and what holds it.
struct Span {
    uint64_t first = 0, count = 0;
    std::string what;
};

// A file's directory record in one of the trees.
struct FileRecord {
    std::string path;    // "\DATA\A.BIN": ISO 9660 names cut at ";", Joliet names as UTF-8
    uint64_t record = 0; // byte position of the directory record
    uint32_t extent = 0, size = 0;
    unsigned char flags = 0;
};

struct Tree {
    std::string name;         // "ISO 9660" or "Joliet"
    uint64_t descriptor = 0;  // byte position of its volume descriptor
    std::vector<FileRecord> files;   // in walk order
    std::vector<Span> directories;   // extent and sectors of each directory, `what` its path
};

// A UDF file entry of a file (not a directory).
struct UdfFile {
    std::string path;
    uint64_t entry = 0;      // byte position of the file entry
    bool extended = false;   // an extended file entry (tag 266)
    uint64_t size = 0;       // information length
    bool hasExtent = false;  // one allocation descriptor (files without data have none)
    uint32_t extent = 0;     // its first sector, counted from the image's start
};

struct Udf {
    bool present = false;
    // What the image's UDF uses that a rebuild cannot follow; empty when all is supported.
    std::string unsupported;
    uint32_t partitionStart = 0, partitionLength = 0;
    std::vector<uint64_t> partitionDescriptors; // byte positions, main and reserve sequence
    uint64_t integrity = 0;                     // byte position of the integrity descriptor, 0 for none
    uint64_t anchor = 0;                        // byte position of the anchor at sector 256
    std::vector<UdfFile> files;                 // in walk order
};

struct Image {
    uint64_t bytes = 0;
    uint32_t volumeSectors = 0; // from the primary volume descriptor
    bool primary = false;       // a primary volume descriptor ("CD001") at sector 16
    std::vector<Tree> trees;    // trees[0] the ISO 9660 tree when `primary`
    Udf udf;
    // Every sector a volume descriptor, path table, directory, continuation
    // area or UDF structure claims (anchors past the files excepted: a
    // rebuild writes them anew at the image's end).
    std::vector<Span> structures;
    std::vector<std::string> problems; // what could not be read as it should
};

// Reads every structure of the image (`bytes` long) that `image` holds.
Image read_image(std::FILE *image, uint64_t bytes);

// The files the disc-image plug-in lists as members: a record of the ISO
// 9660 tree with no flag but "hidden".
bool is_member(const FileRecord &file);

// The runs of sectors from sector 16 to the end of the file (past the volume
// size as well) that hold non-zero bytes while no structure and no member
// claims them. Holes of sparse files are skipped unread.
std::vector<Span> unclaimed_data(std::FILE *image, const Image &read);

// "sectors 40-41, 90 (3 sectors, 6144 bytes)": a list of runs for a message.
std::string describe_spans(const std::vector<Span> &spans);

// The checks of a sound image, one text per problem; empty when sound.
std::vector<std::string> verify_image(std::FILE *image, uint64_t bytes);

// UDF descriptor tags: true when the 16-byte tag at `d` has identifier `id`,
// records `location` and carries a right checksum.
bool udf_tag_is(const unsigned char *d, uint16_t id, uint32_t location);
// Sets the tag's location, then its CRC over the descriptor's body (the
// tag's CRC length bytes after the tag) and its checksum.
void udf_seal(unsigned char *d, uint32_t location);

} // namespace quarry::disc
