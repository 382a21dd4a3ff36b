// The disc-image plug-in, loaded and called the way the host calls it, on
// images made by genisoimage and on hand-made ones.
#include "quarry/frame/worklist.hpp"
#include "quarry/platform.h"
#include "samples/iso.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::IsoEntry;
using quarry::test::ArchiveFixture;
using quarry::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

// Drives the pack01 disc-image plug-in through the host's call paths and checks what it writes.
// Images come from genisoimage or from samples::build_iso, are wrapped in an ArchiveFixture, and
// are extracted into an LBA list, a filelist.txt and a record file. Those outputs are compared
// with isoinfo's independent reading of the same image. Rebuild tests write a relink list and
// check that only the extent words and the volume size change. Death tests patch single ISO 9660
// fields and expect a stop with a numbered code, with the folder's existing files left as they
// were.
const char kPlugin[] = "pack01";
const char kImage[] = "GAME.ISO";

// Parses each line with three fields. A line that fails to parse is reported as a non-fatal
// failure but is still appended, so the result keeps one entry per line of the file. A list that
// cannot be opened throws instead of yielding an empty vector, so a missing file cannot pass as
// "no files".
std::vector<ListLine> read_list(const fs::path &path)
{
    std::vector<ListLine> lines;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw std::runtime_error("cannot read " + path.string());
    ListReader reader(f);
    std::string text;
    while (reader.next(text)) {
        ListLine line;
        EXPECT_EQ(parse_list_line(text, 3, line), LineParse::Ok) << text;
        lines.push_back(line);
    }
    std::fclose(f);
    return lines;
}

// Big-endian counterpart of samples::le32_at, needed because ISO 9660 stores many words in both
// byte orders. For bytes 00 00 01 02 it returns 0x102, that is 258. bytes.at throws on an offset
// past the end rather than reading beyond the buffer.
uint32_t be32_at(const Bytes &bytes, std::size_t offset)
{
    return (uint32_t(bytes.at(offset)) << 24) | (uint32_t(bytes.at(offset + 1)) << 16) |
           (uint32_t(bytes.at(offset + 2)) << 8) | uint32_t(bytes.at(offset + 3));
}

// Creating the parent folders first lets callers name nested paths directly. The seed makes each
// file's pattern differ, so a member swapped with another is caught.
void write_tree_file(const fs::path &path, std::size_t size, uint32_t seed)
{
    fs::create_directories(path.parent_path());
    samples::write_file(path, samples::pattern_bytes(size, seed));
}

// Files of 0, 1, 2, 2048, 2049 and 300,000 bytes, folders three levels deep,
// and an empty folder.
void write_game_tree(const fs::path &tree)
{
    write_tree_file(tree / "EMPTY.BIN", 0, 1);
    write_tree_file(tree / "ONE.BIN", 1, 2);
    write_tree_file(tree / "README.TXT", 2, 3);
    // The sizes sit around the 2048-byte sector: exactly one sector here, one byte over below, and
    // 300000 bytes for BIG.VAG, which spans 147 sectors (300000 / 2048 = 146.5).
    write_tree_file(tree / "DATA" / "FULL.BIN", 2048, 4);
    write_tree_file(tree / "DATA" / "SOUND" / "OVER.BIN", 2049, 5);
    write_tree_file(tree / "DATA" / "SOUND" / "BGM" / "BIG.VAG", 300000, 6);
    // EMPTYDIR holds no file, so it gives no list line; that is why the tests expect six files.
    fs::create_directories(tree / "EMPTYDIR");
}

// genisoimage over the tree that `fill` writes, marked as a PS2 CD unless
// `cd` is false.
Bytes genisoimage_image(const std::function<void(const fs::path &)> &fill, bool cd = true)
{
    // The tree and the image live in a scratch folder. The image is read into memory before the
    // folder goes out of scope.
    ScratchDir work;
    fill(work / "tree");
    samples::run_genisoimage(work / "tree", work / kImage);
    Bytes image = samples::read_file(work / kImage);
    // Without the PS2 CD mark the image is plain ISO 9660. TheDataStartOfADvd... starts from such
    // an image and adds a DVD mark instead.
    if (cd)
        samples::mark_ps2_cd(image);
    return image;
}

// Every test opens the image as GAME.ISO, the name that the expected messages and work files are
// built from.
ArchiveFixture disc(const Bytes &image) { return ArchiveFixture(kPlugin, kImage, image); }

std::vector<ListLine> listed(const ArchiveFixture &f) { return read_list(f.lbaList()); }

// Lists only the top level of the fixture folder. Tests compare this with an exact set, so any
// leftover work file or partial output fails the test.
std::set<std::string> folder_names(const ArchiveFixture &f)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(f.dir.path()))
        names.insert(entry.path().filename().string());
    return names;
}

// The LBA list as path -> (sector, size), to compare with isoinfo.
std::map<std::string, std::pair<uint32_t, uint32_t>> by_path(const std::vector<ListLine> &lines)
{
    // An emplace that fails means the plug-in listed a path twice. The test flags it and keeps the
    // first entry.
    std::map<std::string, std::pair<uint32_t, uint32_t>> files;
    for (const ListLine &line : lines)
        EXPECT_TRUE(files.emplace(line.name, std::make_pair(line.offset, line.size)).second) << line.name;
    return files;
}

std::map<std::string, std::pair<uint32_t, uint32_t>> by_path(const std::map<std::string, samples::IsoFileInfo> &info)
{
    // Puts isoinfo's map into the same path -> (sector, size) shape so that the two listings can
    // be compared with a single ==.
    std::map<std::string, std::pair<uint32_t, uint32_t>> files;
    for (const auto &[path, file] : info)
        files[path] = {file.sector, file.size};
    return files;
}

uint32_t first_file_sector(const std::map<std::string, samples::IsoFileInfo> &info)
{
    // The lowest file sector is the expected data start. An empty map would give UINT32_MAX.
    uint32_t first = UINT32_MAX;
    for (const auto &[path, file] : info)
        first = std::min(first, file.sector);
    return first;
}

} // namespace

TEST(Pack01, DescribesItself)
{
    // The filter string is pairs of a description and a pattern, each ended by \x01.
    test::expect_exports(kPlugin, std::string("ISO File(*.ISO)\x01*.ISO\x01" "All files (*.*)\x01*.*\x01"),
                         "PS2 CdDvd5 |PSP UMD ISO Shrinker *.ISO", 1, 1, false);
}

TEST(Pack01, ExtractLbaListsEveryFileAsIsoinfoSeesIt)
{
    ArchiveFixture f = disc(genisoimage_image(write_game_tree));
    // isoinfo reads the image before extraction, so the expected listing does not depend on the
    // plug-in.
    const auto info = samples::isoinfo_files(f.big());
    ASSERT_EQ(info.size(), 6u);
    f.extract();

    const std::vector<ListLine> lines = listed(f);
    EXPECT_EQ(by_path(lines), by_path(info));
    EXPECT_EQ(lines.back().name, "\\DATA\\SOUND\\BGM\\BIG.VAG"); // the deepest directory comes last

    std::string expectedFileList;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ListLine &line = lines[i];
        // Field 3 points at the record's extent: sector and size, each both byte orders.
        EXPECT_EQ(samples::le32_at(f.archive, line.position), line.offset) << line.name;
        EXPECT_EQ(be32_at(f.archive, line.position + 4), line.offset) << line.name;
        EXPECT_EQ(samples::le32_at(f.archive, line.position + 8), line.size) << line.name;
        EXPECT_EQ(be32_at(f.archive, line.position + 12), line.size) << line.name;
        if (i > 0) { // the order of the files' sectors on the disc
            EXPECT_LE(lines[i - 1].offset, line.offset);
        }
        char sector[16];
        // Pads the sector to seven digits: sector 23 gives "0000023 , ", followed by the name and
        // CRLF. Sixteen bytes also hold a full ten-digit uint32 plus " , " and the NUL.
        std::snprintf(sector, sizeof sector, "%07u , ", line.offset);
        expectedFileList += sector + line.name + "\r\n";
    }
    EXPECT_EQ(test::read_text(f.dir / "filelist.txt"), expectedFileList);
    char bigLine[64];
    // This line is built from isoinfo's sector rather than the plug-in's, so a sector the plug-in
    // got wrong cannot match itself.
    std::snprintf(bigLine, sizeof bigLine, "%07u , \\DATA\\SOUND\\BGM\\BIG.VAG\r\n",
                  info.at("\\DATA\\SOUND\\BGM\\BIG.VAG").sector);
    EXPECT_NE(expectedFileList.find(bigLine), std::string::npos);

    // Record 0 carries the data start: genisoimage puts the first file right
    // after the directories. The others carry the files' sectors.
    const std::vector<uint32_t> records = test::record_positions(f.recordFile());
    ASSERT_EQ(records.size(), lines.size());
    // Record 0 holds the start of the file data rather than lines[0].offset, which is why the loop
    // below starts at 1.
    EXPECT_EQ(records[0], first_file_sector(info));
    for (std::size_t i = 1; i < records.size(); ++i)
        EXPECT_EQ(records[i], lines[i].offset);

    EXPECT_EQ(folder_names(f), (std::set<std::string>{"GAME.ISO", "GAME.ISO-LBA.TXT", "GAME.ISO.vrn",
                                                      "filelist.txt"})); // no tmp.tmp, no temp1.tmp
    // Extraction must leave the image byte for byte as it was.
    EXPECT_EQ(samples::read_file(f.big()), f.archive);
}

TEST(Pack01, LargeTreesListEveryFile)
{
    struct Case {
        const char *what;
        std::function<void(const fs::path &)> fill;
        // Whether the path table size word is expected to exceed one sector. Each case checks this
        // before extracting, so it also proves the tree really has the layout the case names.
        bool pathTableOverASector;
    } cases[] = {
        {"the highest directory spans several sectors",
         [](const fs::path &tree) {
             // The only leaf of a chain: last whatever order genisoimage takes.
             write_tree_file(tree / "ONE.BIN", 1, 1);
             // 150 entries in ZZZ make its directory extent span several sectors.
             for (int i = 0; i < 150; ++i)
                 write_tree_file(tree / "A" / "B" / "ZZZ" / ("F" + std::to_string(i) + ".BIN"), 10 + i, 100 + i);
         },
         false},
        {"the path table fills more than one sector",
         [](const fs::path &tree) {
             // 200 sibling directories give 200 path table records, which pushes the table past
             // 2048 bytes.
             for (int i = 0; i < 200; ++i)
                 write_tree_file(tree / ("D" + std::to_string(i)) / "A.BIN", 3000 + i, i);
         },
         true},
    };
    for (const Case &c : cases) {
        ArchiveFixture f = disc(genisoimage_image(c.fill));
        // 0x8084 is the path table size word of the primary volume descriptor: sector 16 (0x8000)
        // plus byte 132.
        EXPECT_EQ(samples::le32_at(f.archive, 0x8084) > samples::kIsoSector, c.pathTableOverASector) << c.what;
        const auto info = samples::isoinfo_files(f.big());
        f.extract();
        EXPECT_EQ(by_path(listed(f)), by_path(info)) << c.what;
        EXPECT_EQ(test::record_positions(f.recordFile()).at(0), first_file_sector(info)) << c.what;
    }
}

TEST(Pack01, TheDataStartOfADvdSkipsTheFileEntriesAfterTheDirectories)
{
    // The unmarked image gives the directory end that a CD would use. Each case then copies this
    // image and marks the copy.
    const Bytes plain = genisoimage_image(write_game_tree, false);
    const uint32_t directoryEnd = first_file_sector(samples::isoinfo_files(disc(plain).big()));
    struct Case {
        const char *what;
        bool cdMarkToo;
    } cases[] = {{"a DVD image", false}, {"an image with both marks is a CD", true}};
    for (const Case &c : cases) {
        Bytes image = plain;
        // mark_ps2_dvd returns the sector after the file entries it adds. The assert keeps that
        // sector at least three past the directory end, so the two expected data starts cannot
        // coincide.
        const uint32_t afterEntries = samples::mark_ps2_dvd(image, 3);
        ASSERT_GE(afterEntries, directoryEnd + 3);
        if (c.cdMarkToo)
            samples::mark_ps2_cd(image);
        ArchiveFixture f = disc(image);
        const auto info = samples::isoinfo_files(f.big());
        f.extract();
        EXPECT_EQ(by_path(listed(f)), by_path(info)) << c.what;
        // When both marks are present the CD rule wins, so the data start falls back to the
        // directory end.
        EXPECT_EQ(test::record_positions(f.recordFile()).at(0), c.cdMarkToo ? directoryEnd : afterEntries) << c.what;
    }
}

TEST(Pack01, HiddenFilesAreListedAssociatedAndMultiExtentFilesAreNot)
{
    // The last field holds the ISO 9660 file flags: 0x01 hidden, 0x04 associated file, 0x80 a
    // record that continues in a further extent. Only the hidden file joins the plain one in the
    // list.
    ArchiveFixture f = disc(samples::build_iso({{"PLAIN.BIN", {1, 2, 3}},
                                                {"HIDDEN.BIN", {4}, 0, 0x01},
                                                {"ASSOC.BIN", {5}, 0, 0x04},
                                                {"MULTI.BIN", {6}, 0, 0x80}})
                                .bytes());
    f.extract();
    std::set<std::string> names;
    for (const ListLine &line : listed(f))
        names.insert(line.name);
    EXPECT_EQ(names, (std::set<std::string>{"\\PLAIN.BIN", "\\HIDDEN.BIN"}));
}

TEST(Pack01, NamesFromTheImageCannotLeaveTheMemberFolder)
{
    samples::IsoImage iso = samples::build_iso({{"XX/IN.BIN", {1}}, {"YY", {2}}, {"C_X", {3}}, {"A_B", {4}}});
    Bytes image = iso.bytes();
    // Same-length identifiers patched to what a hostile image could hold: a
    // directory "..", files "..", "C:X" and "A/B".
    const uint32_t root = iso.rootSector;
    // The path table is at sector 18 in build_iso images. The root's path table record is 10 bytes
    // long (an 8-byte header, a 1-byte name and a pad byte), so XX's record starts at byte 10, and
    // its name starts at byte 8 of that record.
    const std::size_t table = 18 * samples::kIsoSector + 10; // the second path table record: XX
    // Checks the layout assumption before patching, so a change in build_iso fails here rather
    // than patching the wrong bytes.
    ASSERT_EQ(std::string(image.begin() + table + 8, image.begin() + table + 10), "XX");
    image[table + 8] = image[table + 9] = '.';
    const std::size_t dots = samples::find_record(image, root, "YY;1");
    // A directory record's identifier starts at byte 33, so these two writes turn "YY;1" into
    // "..;1". The patches below replace the second character, at byte 34.
    image[dots + 33] = image[dots + 34] = '.';
    image[samples::find_record(image, root, "C_X;1") + 34] = ':';
    image[samples::find_record(image, root, "A_B;1") + 34] = '/';
    ArchiveFixture f = disc(image);
    f.extract();
    std::set<std::string> names;
    for (const ListLine &line : listed(f))
        names.insert(line.name);
    // Each unusable name comes out with its dots, colon or slash replaced by underscores,
    // including the directory name that the file below it inherits.
    EXPECT_EQ(names, (std::set<std::string>{"\\__\\IN.BIN", "\\__", "\\C_X", "\\A_B"}));
}

TEST(Pack01, ListsAFileBeyondFourGiBOfALargeImageFromItsDirectories)
{
    // 20,000 files in 20 directories of several sectors each; 4.4 GiB, sparse.
    const samples::IsoImage iso = samples::build_iso(samples::large_image_entries());
    // The last file's byte offset exceeds 4 GiB, while its sector number still fits in 32 bits.
    ASSERT_GT(iso.files.back().sector * samples::kIsoSector, uint64_t(4) << 30);
    // The fixture starts from an empty archive. iso.write then puts the sparse image where the
    // plug-in reads it.
    ArchiveFixture f = disc({});
    iso.write(f.big());

    // bytes_read_during may return nothing when the byte count cannot be measured. The bound is
    // then skipped, and the listing is still checked.
    const std::optional<uint64_t> read = test::bytes_read_during([&] { f.extract(); });
    if (read) { // the directories, not the 4.4 GB of files
        EXPECT_LT(*read, uint64_t(16) << 20);
    }

    std::string expected;
    for (const samples::IsoImage::File &file : iso.files)
        expected += format_list_line(file.sector, static_cast<uint32_t>(file.size),
                                     static_cast<uint32_t>(file.record + 2), file.path);
    EXPECT_EQ(test::read_text(f.lbaList()), expected);
    const std::vector<uint32_t> records = test::record_positions(f.recordFile());
    ASSERT_EQ(records.size(), 20000u);
    EXPECT_EQ(records[0], iso.dataStart);
    EXPECT_EQ(records.back(), iso.files.back().sector);
}

TEST(Pack01, RebuildLbaWritesBothByteOrdersAndTheVolumeSize)
{
    ArchiveFixture f = disc(genisoimage_image(write_game_tree));
    f.extract();
    const std::vector<ListLine> lines = listed(f);

    // A rebuilt image whose length is not a whole number of sectors.
    Bytes rebuilt = f.archive;
    // Three sectors plus 1000 bytes are added. The volume size is rebuilt.size() / 2048 rounded
    // down, so the partial last sector is not counted.
    rebuilt.resize(rebuilt.size() + 3 * samples::kIsoSector + 1000, 0xAB);
    samples::write_file(f.rebuilt(), rebuilt);
    std::string relink;
    Bytes expected = rebuilt;
    for (const ListLine &line : lines) {
        // Adding 0x01020304 changes every byte of each sector word, and size * 3 + 7 changes each
        // size. A word written in the wrong place or in the wrong byte order therefore shows up in
        // the comparison.
        const uint32_t sector = line.offset + 0x01020304, size = line.size * 3 + 7;
        relink += format_list_line(sector, size, line.position, line.name);
        // put_both32_at writes the little-endian word and then the big-endian one: 8 bytes at the
        // extent and 8 at the size.
        samples::put_both32_at(expected, line.position, sector);
        samples::put_both32_at(expected, line.position + 8, size);
    }
    // 0x8050 is the volume space size word of the primary volume descriptor (byte 80 of sector
    // 16).
    samples::put_both32_at(expected, 0x8050, static_cast<uint32_t>(rebuilt.size() / samples::kIsoSector));
    test::write_text(f.relinkList(), relink);
    f.rebuild();

    EXPECT_EQ(samples::read_file(f.rebuilt()), expected); // 16 bytes per line and 8 at 0x8050, nothing else
    EXPECT_EQ(samples::isoinfo_volume_size(f.rebuilt()), rebuilt.size() / samples::kIsoSector);
}

TEST(Pack01DeathTest, EachFailureShowsItsCodeAndExitsNonZero)
{
    const auto exits = testing::ExitedWithCode(QZ_STOP_EXIT_STATUS);
    const Bytes image = samples::build_iso({{"A.BIN", {1, 2}}}).bytes();
    {
        ScratchDir dir;
        // An empty folder with no image gives code 101e.
        EXPECT_EXIT(test::call_lba(kPlugin, "EXTRACTLBA", dir.folder(), kImage), exits,
                    "Code 101e - Error Opening .*/GAME.ISO\n");
    }
    {
        // With DiscMark::None the image carries no disc mark. It is refused as having an invalid
        // header before filelist.txt is written.
        ArchiveFixture f = disc(samples::build_iso({{"A.BIN", {1, 2}}}, {samples::DiscMark::None}).bytes());
        test::expect_extract_stops(f, "Code 1101a - invalid file header .*/GAME.ISO\n");
        EXPECT_FALSE(fs::exists(f.dir / "filelist.txt"));
    }
    // A folder that already has the name of a .quarry-tmp work file blocks that file. Each of the
    // three outputs stops with its own code.
    const std::pair<const char *, const char *> blocked[] = {
        {"GAME.ISO-LBA.TXT.quarry-tmp", "Code 1101b - Error Opening .*/GAME.ISO-LBA.TXT\n"},
        {"filelist.txt.quarry-tmp", "Code 1101c - Error Opening .*/filelist.txt\n"},
        {"GAME.ISO.vrn.quarry-tmp", "Code 1104- Error Opening .*/GAME.ISO.vrn\n"},
    };
    for (const auto &[name, message] : blocked) {
        ArchiveFixture f = disc(image);
        fs::create_directory(f.dir / name); // the work file cannot be created
        EXPECT_EXIT(f.extract(), exits, message);
        // Only the image and the blocking folder remain, so neither the final outputs nor the
        // other work files are left behind.
        EXPECT_EQ(folder_names(f), (std::set<std::string>{"GAME.ISO", name}));
    }
    {
        ArchiveFixture f = disc(image);
        f.extract();
        // The rebuild failures run in order, each fixing the previous cause first: no
        // NEW-GAME.ISO, then no relink list, then no record file.
        EXPECT_EXIT(f.rebuild(), exits, "Code 401 - Error Opening .*/NEW-GAME.ISO\n");
        samples::write_file(f.rebuilt(), image);
        EXPECT_EXIT(f.rebuild(), exits, "Code 402 - Error Opening .*/GAME.ISO-relink-LBA.TXT\n");
        test::write_text(f.relinkList(), "");
        fs::remove(f.recordFile());
        EXPECT_EXIT(f.rebuild(), exits, "Code 404- Error Opening .*/GAME.ISO.vrn\n");
        // A rebuilt file of exactly 0x8050 bytes ends where the volume size word would begin.
        samples::write_file(f.rebuilt(), Bytes(0x8050, 0));
        EXPECT_EXIT(f.rebuild(), exits,
                    "Code 109 - damaged table in .*/NEW-GAME.ISO: the image ends before the volume size");
    }
}

TEST(Pack01DeathTest, AnImageOfTwoToTheThirtySecondSectorsIsRefusedBeforeAnyWrite)
{
    ArchiveFixture f = disc(samples::build_iso({{"A.BIN", {1, 2}}}).bytes());
    f.extract();
    fs::copy_file(f.big(), f.rebuilt());
    std::error_code error;
    // 2^32 sectors of 2048 bytes is 8 TiB. The file is sparse, and the test is skipped where the
    // file system refuses that size.
    fs::resize_file(f.rebuilt(), (uint64_t(1) << 32) * samples::kIsoSector, error); // sparse, 8 TiB
    if (error)
        GTEST_SKIP() << "this file system holds no 8 TiB file: " << error.message();
    // One relink line at A.BIN's real extent position, with arbitrary values 0x77 and 0x88, so the
    // rebuild has a word it would write.
    test::write_text(f.relinkList(), format_list_line(0x77, 0x88, listed(f).at(0).position, "\\A.BIN"));
    EXPECT_EXIT(f.rebuild(), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                "Code 4002 - Error!!! .*/NEW-GAME.ISO holds 2\\^32 sectors or more");
    std::FILE *file = std::fopen(f.rebuilt().c_str(), "rb");
    Bytes head(f.archive.size());
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), file), head.size());
    std::fclose(file);
    // Only the head the size of the original image is compared. It must be unchanged, because the
    // size check has to come before any write.
    EXPECT_EQ(head, f.archive); // no record, no volume size written
    fs::remove(f.rebuilt());
}

namespace {

// A hand-made CD image: a root whose 40 files fill its sector up to byte
// 2026, and a tree DATA/SOUND/BGM.
struct HostileFixture {
    // Kept so the cases can look up directory sectors and record offsets of the built image.
    samples::IsoImage iso;
    Bytes image;
    HostileFixture()
    {
        std::vector<IsoEntry> entries;
        for (int i = 0; i < 40; ++i)
            entries.push_back({"FILE" + std::to_string(1000 + i) + ".BIN", {static_cast<unsigned char>(i)}});
        entries.push_back({"DATA/SOUND/BGM/TRACK.VAG", samples::pattern_bytes(5000, 1)});
        entries.push_back({"DATA/README.TXT", {'h', 'i'}});
        iso = samples::build_iso(entries);
        image = iso.bytes();
    }
    // .at throws for a directory build_iso did not create, so a mistyped name cannot patch sector
    // 0.
    uint32_t sector(const std::string &dir) const { return iso.directories.at(dir); }
    // The byte offset of the directory's first sector, where its "." record begins.
    std::size_t dir(const std::string &path) const { return sector(path) * samples::kIsoSector; }
};

} // namespace

TEST(Pack01DeathTest, DamagedImagesStopWithACodeAndLeaveEveryFileAsItWas)
{
    const HostileFixture x;
    test::expect_damaged_tables_stop(kPlugin, kImage, x.image, {
        {"root sector in the system area", [](Bytes &i) { samples::put_both32_at(i, 0x809E, 2); },
         "the root directory sector 2 lies in the system area"},
        {"root sector past the end", [](Bytes &i) { samples::put_both32_at(i, 0x809E, 0x7FFFFFF0); },
         "the root directory sector 2147483632 lies past the end of the image"},
        {"path table past the end", [](Bytes &i) { samples::put_le32_at(i, 0x808C, 900000); },
         "the path table at sector 900000 lies past the end of the image"},
        {"empty path table", [](Bytes &i) { samples::put_both32_at(i, 0x8084, 0); },
         "the path table size of 0 bytes describes no directory tree"},
        {"path table record past the table's end",
         [](Bytes &i) { samples::put_both32_at(i, 0x8084, samples::le32_at(i, 0x8084) - 3); },
         "the path table record at byte [0-9]+ runs past the end of the table"},
        {"a directory past the end",
         [&x](Bytes &i) {
             // The path table record layout is the same as in NamesFromTheImage...: DATA's record
             // starts at byte 10, and its extent word is at byte 2 of the record.
             const std::size_t record = 18 * samples::kIsoSector + 10; // DATA, the second record
             ASSERT_EQ(samples::le32_at(i, record + 2), x.sector("DATA"));
             samples::put_le32_at(i, record + 2, 5000000);
         },
         "the directory at sector 5000000 lies past the end of the image"},
        {"a directory whose length runs past the end",
         [&x](Bytes &i) { samples::put_both32_at(i, x.dir("DATA/SOUND/BGM") + 10, 0x40000000); },
         "the directory at sector [0-9]+ .1073741824 bytes. runs past the end of the image"},
        {"overlapping directories", [&x](Bytes &i) { samples::put_both32_at(i, x.dir("DATA") + 10, 2 * 2048); },
         "the directories at sectors [0-9]+ and [0-9]+ overlap"},
        {"parent records that loop",
         [&x](Bytes &i) {
             // i[sound] is the length of the "." record, so sound + i[sound] is the ".." record,
             // and + 2 is its extent. Pointing each directory's parent at the other closes a loop.
             const std::size_t sound = x.dir("DATA/SOUND"), bgm = x.dir("DATA/SOUND/BGM");
             samples::put_both32_at(i, sound + i[sound] + 2, x.sector("DATA/SOUND/BGM"));
             samples::put_both32_at(i, bgm + i[bgm] + 2, x.sector("DATA/SOUND"));
         },
         "the parent records of the directories at sector [0-9]+ and above form a loop"},
        {"a parent that is no directory",
         [&x](Bytes &i) {
             const std::size_t bgm = x.dir("DATA/SOUND/BGM");
             // Sector 3 lies in the system area, so no path table record can name it.
             samples::put_both32_at(i, bgm + i[bgm] + 2, 3);
         },
         "the directory at sector [0-9]+ names sector 3 as its parent, which the path table does not list"},
        {"a directory without its own record", [&x](Bytes &i) { i[x.dir("DATA/SOUND") + 33] = 'X'; },
         "the directory at sector [0-9]+ does not begin with its own and its parent.s records"},
        {"a record running past its sector",
         [&x](Bytes &i) {
             const std::size_t last = samples::find_record(i, x.iso.rootSector, "FILE1039.BIN;1");
             // The last root record starts at byte 1978 of its sector. A length of 71 takes it to
             // 2049, one byte past the 2048-byte sector.
             ASSERT_EQ(last % samples::kIsoSector, 1978u);
             i[last] = 71;
         },
         "the directory record at 0x[0-9A-F]+ runs past the end of its sector"},
        {"a record too short for its name",
         [&x](Bytes &i) { i[samples::find_record(i, x.iso.rootSector, "FILE1000.BIN;1")] = 40; },
         "the directory record at 0x[0-9A-F]+ is too short for its name"},
        {"a subdirectory the path table does not list",
         [&x](Bytes &i) {
             const std::size_t record = samples::find_record(i, x.sector("DATA"), "SOUND");
             // Forty sectors past DATA is no sector the path table lists.
             samples::put_both32_at(i, record + 2, x.sector("DATA") + 40);
         },
         "the directory record at 0x[0-9A-F]+ names a directory at sector [0-9]+ that the path table does not list"},
        {"a file past the end",
         [&x](Bytes &i) {
             const std::size_t record = samples::find_record(i, x.sector("DATA"), "README.TXT;1");
             // The image size divided by 2048 is the first sector past the end.
             samples::put_both32_at(i, record + 2, static_cast<uint32_t>(i.size() / samples::kIsoSector));
         },
         "the file .DATA.README.TXT recorded at 0x[0-9A-F]+ .2 bytes at sector [0-9]+. reaches past the end of the "
         "image"},
    });
}

TEST(Pack01DeathTest, AStopLeavesTheFileListOfTheFolderAsItWas)
{
    Bytes image = HostileFixture().image;
    // The same root-in-the-system-area damage as the first damaged case, here used to show that a
    // filelist.txt already in the folder survives the stop.
    samples::put_both32_at(image, 0x809E, 2);
    ArchiveFixture f = disc(image);
    test::write_text(f.dir / "filelist.txt", "mine");
    EXPECT_EXIT(f.extract(), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS), "Code 109 - damaged table");
    EXPECT_EQ(test::read_text(f.dir / "filelist.txt"), "mine");
    EXPECT_EQ(folder_names(f), (std::set<std::string>{"GAME.ISO", "filelist.txt"}));
}

TEST(Pack01DeathTest, PathsLongerThanAListLineHoldsAreRefused)
{
    // Eleven levels of 200-character names: 2211 characters.
    std::string path;
    for (int level = 0; level < 11; ++level)
        path += std::string(200, static_cast<char>('A' + level)) + "/";
    // The total path is longer than the limit of 2019 characters in the expected message, so
    // extraction must stop rather than cut the path short.
    ArchiveFixture f = disc(samples::build_iso({{path + "F.BIN", {1}}}).bytes());
    test::expect_extract_stops(f, "Code 109 - damaged table in .*/GAME.ISO: the path of the directory at sector "
                                  "[0-9]+ is longer than 2019 characters");
}

TEST(Pack01, UnpackEditRepackGivesAnImageTheIsoToolsRead)
{
    ArchiveFixture f = disc(genisoimage_image(write_game_tree));
    const std::string big = test::quote(f.big().string());
    // The unpack and repack steps run through the command-line front end, the way a user would,
    // rather than through the fixture.
    test::CliRun unpack = test::run_cli(f.dir, "unpack --plugin pack01 --big " + big);
    ASSERT_EQ(unpack.status, 0) << unpack.err;

    // One file grows by several sectors, one shrinks; the others stay.
    const fs::path members = f.dir / "@GAME.ISO";
    // ONE.BIN grows from 1 byte to 5 * 2048 + 100 = 10340 bytes (six sectors), and BIG.VAG shrinks
    // from 300000 bytes to 1000. The other four use the seeds of write_game_tree, so reading them
    // back also checks the unpack step.
    std::map<std::string, Bytes> expected = {
        {"EMPTY.BIN", {}},
        {"ONE.BIN", samples::pattern_bytes(5 * samples::kIsoSector + 100, 7)},
        {"README.TXT", samples::pattern_bytes(2, 3)},
        {"DATA/FULL.BIN", samples::pattern_bytes(2048, 4)},
        {"DATA/SOUND/OVER.BIN", samples::pattern_bytes(2049, 5)},
        {"DATA/SOUND/BGM/BIG.VAG", samples::pattern_bytes(1000, 8)},
    };
    for (const auto &[name, data] : expected) {
        if (name == "ONE.BIN" || name == "DATA/SOUND/BGM/BIG.VAG")
            samples::write_file(members / name, data);
        else
            EXPECT_EQ(samples::read_file(members / name), data) << name;
    }

    test::CliRun repack = test::run_cli(f.dir, "repack --plugin pack01 --big " + big);
    ASSERT_EQ(repack.status, 0) << repack.err;

    const auto info = samples::isoinfo_files(f.rebuilt());
    ASSERT_EQ(info.size(), expected.size());
    for (const auto &[name, data] : expected) {
        std::string path = "\\" + name;
        // isoinfo's keys use backslashes and a leading backslash, so the member names are
        // converted to match.
        std::replace(path.begin(), path.end(), '/', '\\');
        EXPECT_EQ(info.at(path).size, data.size()) << name;
    }
    // The volume size must cover the rebuilt file exactly, with no partial sector.
    EXPECT_EQ(samples::isoinfo_volume_size(f.rebuilt()) * samples::kIsoSector, fs::file_size(f.rebuilt()));
    // BIG.VAG gives up about 146 sectors while ONE.BIN gains only five, so a file no smaller than
    // the original means the freed space was kept.
    EXPECT_LT(fs::file_size(f.rebuilt()), f.archive.size()); // the unused space is gone

    const fs::path out = f.dir / "out";
    fs::create_directory(out);
    // bsdtar reads the rebuilt image without going through the plug-in, so the members are checked
    // against a second ISO reader.
    ASSERT_EQ(std::system(("bsdtar -xf " + test::quote(f.rebuilt().string()) + " -C " + test::quote(out.string()))
                              .c_str()),
              0);
    for (const auto &[name, data] : expected)
        EXPECT_EQ(samples::read_file(out / name), data) << name;
}
