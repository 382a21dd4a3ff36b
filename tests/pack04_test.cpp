// The IDX/WAD plug-in, loaded and called the way the host calls it: one index
// for eight data files, work files named after the data file.
#include "quarry/platform.h"
#include "samples/idx.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::test::ScratchDir;

namespace {

// The plug-in name that every call in this file loads.
const char kPlugin[] = "pack04";
namespace fs = std::filesystem;

// The index in a folder of its own, the data files in another.
struct SetFixture {
    ScratchDir dir;
    // The in-memory copy of X.IDX. Tests edit it and call write_index, and at the end they compare
    // the file on disk with it to show the plug-in left the index unchanged.
    Bytes index = samples::make_idx();

    SetFixture()
    {
        // Both folders must exist before write_index puts X.IDX into the index folder.
        fs::create_directories(dataDir());
        fs::create_directories(indexDir());
        write_index();
    }
    fs::path dataDir() const { return dir / "data"; }
    fs::path indexDir() const { return dir / "index"; }
    fs::path indexFile() const { return indexDir() / "X.IDX"; }
    // Rebuilds gather their changes here; the first Extract LBA creates this file empty beside
    // X.IDX.
    fs::path newIndex() const { return indexDir() / "NEW-X.IDX"; }
    // Work files sit beside the data file and carry its whole name, for example STEM.WAD0-LBA.TXT
    // and STEM.WAD0.vrn.
    fs::path work(const std::string &data, const std::string &suffix) const { return dataDir() / (data + suffix); }
    void write_index() const { samples::write_file(indexFile(), index); }

    void extract(const std::string &data) const
    {
        // The host passes each folder with a trailing slash and the file name apart, the data file
        // first and then the index.
        test::call_lba(kPlugin, "EXTRACTLBA", dataDir().string() + "/", data, indexDir().string() + "/", "X.IDX");
    }
    void rebuild(const std::string &data) const
    {
        test::call_lba(kPlugin, "REBUILDLBA", dataDir().string() + "/", data, indexDir().string() + "/", "X.IDX");
    }
    void cli(const std::string &command, const std::string &data) const
    {
        // Runs the command-line tool from the scratch folder, with the data file as --big and the
        // index as --table.
        test::CliRun r = test::run_cli(dir, command + " --plugin pack04 --big " + test::quote((dataDir() / data).string()) +
                                                " --table " + test::quote(indexFile().string()));
        // A fatal assertion in a helper returns only from the helper, so the calling test carries
        // on after a failed run.
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
};

std::string relink_line(uint32_t offset, uint32_t size, uint32_t position, const char *name)
{
    // Relink files use the same column layout as the list lines that Extract LBA writes.
    return format_list_line(offset, size, position, name);
}

} // namespace

TEST(Pack04, DescribesItself)
{
    // The data filter ends in *.WAD* so that numbered names such as STEM.WAD0 match.
    test::expect_exports(kPlugin, std::string("WAD File(*.WAD)\x01*.WAD*\x01" "All files (*.*)\x01*.*\x01"),
                         "The Warriors XBOX *.IDX | *.WAD", 2048, 3, true);
    EXPECT_EQ(test::call_text(kPlugin, "OnOpen2"), std::string("IDX File(*.IDX)\x01*.IDX\x01" "All files (*.*)\x01*.*\x01"));
}

TEST(Pack04, TheDataFilesNamePicksItsSliceOfTheIndex)
{
    SetFixture f;
    for (const samples::IdxSlice &slice : samples::idx_slices()) {
        // Each slice gives a data file name, the byte where its entries start and how many there
        // are. Entries are 16 bytes apart and named from file0000.dat upward.
        f.extract(slice.dataFile);
        std::vector<ListLine> lines = test::read_list(f.work(slice.dataFile, "-LBA.TXT"));
        ASSERT_EQ(lines.size(), slice.count) << slice.dataFile;
        EXPECT_EQ(lines.front().position, slice.start) << slice.dataFile;
        EXPECT_EQ(lines.back().position, slice.start + 16 * (slice.count - 1)) << slice.dataFile;
        char last[32];
        // The last entry is named with count - 1; 32 bytes hold the name for any 32-bit count.
        std::snprintf(last, sizeof last, "file%04u.dat", slice.count - 1);
        EXPECT_EQ(lines.back().name, last) << slice.dataFile;
        // One record per entry in the slice.
        EXPECT_EQ(test::record_positions(f.work(slice.dataFile, ".vrn")).size(), slice.count) << slice.dataFile;
    }
    // The first 41 characters are exactly one list line: three 8-digit columns, three bars, a
    // 12-character name and CR LF.
    EXPECT_EQ(test::read_text(f.work("MAIN.WAD1", "-LBA.TXT")).substr(0, 41),
              "00000000|00000000|00016374|file0000.dat\r\n");
    // Positions print in hex. The STEM.WAD0 slice starts at 308 = 0x134, and its second entry sits
    // 16 bytes on at 0x144. Offsets and sizes are zero because the sample index holds zeros there.
    EXPECT_EQ(test::read_text(f.work("STEM.WAD0", "-LBA.TXT")),
              "00000000|00000000|00000134|file0000.dat\r\n00000000|00000000|00000144|file0001.dat\r\n");
    // The kind letters in either case; the name may carry a longer stem.
    f.extract("stem.wad0");
    f.extract("X-STEM.WAD0");
    // Each run names its work files after the name it was given, yet all three lists match.
    EXPECT_EQ(test::read_text(f.work("stem.wad0", "-LBA.TXT")), test::read_text(f.work("STEM.WAD0", "-LBA.TXT")));
    EXPECT_EQ(test::read_text(f.work("X-STEM.WAD0", "-LBA.TXT")), test::read_text(f.work("STEM.WAD0", "-LBA.TXT")));
    // Extraction reads the index without changing it.
    EXPECT_EQ(samples::read_file(f.indexFile()), f.index);
}

TEST(Pack04, PositionWordsCountHalfSectorsAndExtractLbaCreatesTheNewIndexOnce)
{
    SetFixture f;
    // Position word 5 loses its low bit and becomes 4, and 4 × 1024 = 0x1000. Word 0x1FFFFF gives
    // 0x1FFFFE × 1024 = 0x7FFFF800.
    samples::set_idx_entry(f.index, 308, 5, 0x10); // the low bit is dropped
    samples::set_idx_entry(f.index, 324, 0x1FFFFF, 0x800);
    f.write_index();
    f.extract("STEM.WAD0");
    EXPECT_EQ(test::read_text(f.work("STEM.WAD0", "-LBA.TXT")),
              "00001000|00000010|00000134|file0000.dat\r\n7FFFF800|00000800|00000144|file0001.dat\r\n");
    EXPECT_EQ(test::record_positions(f.work("STEM.WAD0", ".vrn")), (std::vector<uint32_t>{0x1000, 0x7FFFF800}));
    ASSERT_TRUE(fs::exists(f.newIndex()));
    // The first Extract LBA creates the new index with no bytes.
    EXPECT_EQ(fs::file_size(f.newIndex()), 0u);
    samples::write_file(f.newIndex(), {1, 2, 3}); // an earlier rebuild's changes stay
    f.extract("MAIN.WAD3");
    EXPECT_EQ(samples::read_file(f.newIndex()), (Bytes{1, 2, 3}));
}

TEST(Pack04, RebuildsOfSeveralDataFilesGatherInOneNewIndex)
{
    SetFixture f;
    f.extract("STEM.WAD0");
    // STEM.WAD0's two entries sit at 308 and 324; the second moves to 0x1800 and holds one byte.
    test::write_text(f.work("STEM.WAD0", "-relink-LBA.TXT"),
                     relink_line(0, 0x1388, 308, "file0000.dat") + relink_line(0x1800, 1, 324, "file0001.dat"));
    f.rebuild("STEM.WAD0");
    f.extract("PAKS.WAD0");
    // 155572 + 16 is the second entry of the PAKS.WAD0 slice.
    test::write_text(f.work("PAKS.WAD0", "-relink-LBA.TXT"), relink_line(0x7FFFF800, 0x20, 155572 + 16, "file0001.dat"));
    f.rebuild("PAKS.WAD0");

    Bytes gathered = samples::read_file(f.newIndex());
    // Extract LBA left the new index empty, and after the two rebuilds it holds as many bytes as
    // X.IDX. A rebuild therefore writes a whole index and keeps the changes of the rebuilds before
    // it.
    ASSERT_EQ(gathered.size(), f.index.size());
    // Three bytes of the position word and four of the size per line; the fourth byte and bytes 8 to 15 stay.
    std::vector<std::size_t> changed;
    // Only bytes that actually differ are collected, because a rewritten field can keep a byte's
    // old value. Comparing with differing_offsets then shows that nothing outside these seven
    // bytes per entry moved.
    for (std::size_t entry : {308, 324, 155588})
        for (std::size_t k : {0, 1, 2, 4, 5, 6, 7})
            if (gathered[entry + k] != f.index[entry + k])
                changed.push_back(entry + k);
    EXPECT_EQ(test::differing_offsets(f.index, gathered), changed);
    EXPECT_EQ(samples::le32_at(gathered, 308 + 4), 0x1388u);
    // 0x1800 / 1024 = 6, held in the low three bytes of the position word.
    EXPECT_EQ(samples::le32_at(gathered, 324) & 0xFFFFFF, 6u); // sector 3, times two
    EXPECT_EQ(samples::le32_at(gathered, 324 + 4), 1u);
    // 0x7FFFF800 / 1024 = 0x1FFFFE.
    EXPECT_EQ(samples::le32_at(gathered, 155588) & 0xFFFFFF, 0x1FFFFEu);
    EXPECT_EQ(samples::le32_at(gathered, 155588 + 4), 0x20u);
    // The rebuilds write only the new index; X.IDX stays as it was.
    EXPECT_EQ(samples::read_file(f.indexFile()), f.index);

    // Without the new index the next Extract LBA starts over from a fresh copy.
    fs::remove(f.newIndex());
    f.extract("PAKS.WAD0");
    f.rebuild("PAKS.WAD0");
    gathered = samples::read_file(f.newIndex());
    // STEM.WAD0's size at 308 + 4 is back to X.IDX's zero. PAKS.WAD0's relink file is still on
    // disk, so it writes 0x20 again.
    EXPECT_EQ(samples::le32_at(gathered, 308 + 4), 0u);
    EXPECT_EQ(samples::le32_at(gathered, 155588 + 4), 0x20u);
}

TEST(Pack04DeathTest, NamesThatPickNoSliceAreRefusedBeforeAnyFileIsOpened)
{
    SetFixture f;
    // None of these names picks a slice, including a bare MAIN.WAD, an empty name and a name with
    // a trailing space. The pattern is anchored, so nothing may be printed before the code.
    for (const char *name : {"TEXT.WAD0", "MAIN.WAD7", "STEM.WAD1", "M.WAD0", "MAIN.WAD", "", "MAIN.WAD0 "}) {
        EXPECT_EXIT(f.extract(name), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                    "^Code 2014 - Error Opening " + std::string(name) + "\n")
            << name;
        EXPECT_FALSE(fs::exists(f.work(name, "-LBA.TXT"))) << name;
    }
    EXPECT_FALSE(fs::exists(f.newIndex()));
}

TEST(Pack04DeathTest, EachFailureShowsItsCodeAndExitsNonZero)
{
    const auto exits = testing::ExitedWithCode(QZ_STOP_EXIT_STATUS);
    {
        SetFixture f;
        fs::remove(f.indexFile());
        // A missing index stops Extract LBA with Code 101.
        EXPECT_EXIT(f.extract("STEM.WAD0"), exits, "Code 101 - Error Opening .*/index/X.IDX\n");
    }
    for (const char *work : {"-LBA.TXT", ".vrn"}) {
        SetFixture f;
        // A directory at the work file's temporary path blocks writing it, so each work file's own
        // code shows: 102 for the list and 103 for the record file.
        fs::create_directory(f.work("STEM.WAD0", std::string(work) + ".quarry-tmp"));
        EXPECT_EXIT(f.extract("STEM.WAD0"), exits,
                    std::string(*work == '-' ? "Code 102" : "Code 103") + " - Error Opening .*/data/STEM.WAD0" + work + "\n");
    }
    SetFixture f;
    f.extract("STEM.WAD0");
    // Without a relink file the rebuild stops with Code 402.
    EXPECT_EXIT(f.rebuild("STEM.WAD0"), exits, "Code 402 - Error Opening .*/data/STEM.WAD0-relink-LBA.TXT\n");
    test::write_text(f.work("STEM.WAD0", "-relink-LBA.TXT"), relink_line(0x1C40, 1, 308, "file0000.dat"));
    // 0x1C40 = 7232 = 3 × 2048 + 1088, so this line is refused.
    EXPECT_EXIT(f.rebuild("STEM.WAD0"), exits,
                "Code 409 - bad relink line 1 in .*STEM.WAD0-relink-LBA.TXT: the offset 0x00001C40 is not a multiple of "
                "2048 bytes");
    // The refused line leaves the new index as Extract LBA made it, with no bytes.
    EXPECT_EQ(fs::file_size(f.newIndex()), 0u);
    // Each later step keeps the earlier causes in place, so the reported code shows the order of
    // checks. The record file (404) and X.IDX (405) are checked before the relink lines, and a
    // missing new index (403) is reported ahead of a missing X.IDX.
    fs::remove(f.work("STEM.WAD0", ".vrn"));
    EXPECT_EXIT(f.rebuild("STEM.WAD0"), exits, "Code 404- Error Opening .*/data/STEM.WAD0.vrn\n");
    // With an empty record file the rebuild gets past the record check and reaches X.IDX.
    samples::write_file(f.work("STEM.WAD0", ".vrn"), {});
    fs::remove(f.indexFile());
    EXPECT_EXIT(f.rebuild("STEM.WAD0"), exits, "Code 405- Error Opening .*/index/X.IDX\n");
    fs::remove(f.newIndex());
    EXPECT_EXIT(f.rebuild("STEM.WAD0"), exits, "Code 403 - Error Opening .*/index/NEW-X.IDX\n");
}

TEST(Pack04DeathTest, DamagedIndexesStopAndLeaveTheWorkFilesAlone)
{
    struct Case {
        const char *what;
        std::function<void(Bytes &)> apply;
        std::string detail;
    } cases[] = {
        {"an index that ends inside the slice", [](Bytes &i) { i.resize(339); },
         "the 2 entries of STEM.WAD0 from 308 reach past the end of the file"},
        {"an index without the slice", [](Bytes &i) { i.resize(100); },
         "the 2 entries of STEM.WAD0 from 308 reach past the end of the file"},
        {"a position beyond 32 bits", [](Bytes &i) { samples::set_idx_entry(i, 324, 0xFFFFFF, 0); },
         "entry 1 .0x0 bytes at 0x3FFFFF800. lies beyond what a 32-bit list field holds"},
    };
    // A slice of 2 entries from 308 needs 308 + 2 × 16 = 340 bytes, so 339 is one byte short. A
    // position word of 0xFFFFFF gives 0xFFFFFE × 1024 = 0x3FFFFF800, which is beyond 32 bits.
    for (const Case &c : cases) {
        SetFixture f;
        c.apply(f.index);
        f.write_index();
        // A list from an earlier run must survive a stopped extract unchanged, showing that the
        // check comes before any work file is written.
        const std::string oldList = "00000000|00000000|00000000|earlier run\r\n";
        test::write_text(f.work("STEM.WAD0", "-LBA.TXT"), oldList);
        EXPECT_EXIT(f.extract("STEM.WAD0"), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                    "Code 109 - damaged table in .*/index/X.IDX: " + c.detail)
            << c.what;
        EXPECT_EQ(test::read_text(f.work("STEM.WAD0", "-LBA.TXT")), oldList) << c.what;
        EXPECT_FALSE(fs::exists(f.work("STEM.WAD0", ".vrn"))) << c.what;
        EXPECT_EQ(samples::read_file(f.indexFile()), f.index) << c.what;
    }
}

TEST(Pack04, UnpackEditRepackTwoDataFilesIntoOneIndexThatListsBoth)
{
    SetFixture f;
    std::vector<Bytes> stem = {samples::pattern_bytes(3000, 1), samples::pattern_bytes(9000, 2)};
    std::vector<Bytes> paks = {samples::pattern_bytes(100, 3), samples::pattern_bytes(5000, 4),
                               samples::pattern_bytes(2048, 5)};
    // Both data files are built against the sample index, which is written after them.
    samples::write_file(f.dataDir() / "STEM.WAD0", samples::make_wad(f.index, "STEM.WAD0", stem));
    samples::write_file(f.dataDir() / "PAKS.WAD2", samples::make_wad(f.index, "PAKS.WAD2", paks));
    f.write_index();

    f.cli("unpack", "STEM.WAD0");
    stem[0] = samples::pattern_bytes(3000 + 6000, 6); // grown by several kilobytes
    stem[1] = samples::pattern_bytes(10, 7);          // shrunk
    // Unpack puts the members in a folder named @ plus the data file's name, from file0000.dat
    // upward. Overwriting them here feeds the repack.
    for (std::size_t i = 0; i < stem.size(); ++i)
        samples::write_file(f.dataDir() / "@STEM.WAD0" / ("file000" + std::to_string(i) + ".dat"), stem[i]);
    // Repack writes NEW-STEM.WAD0 beside the data file and its entries into NEW-X.IDX.
    f.cli("repack", "STEM.WAD0");

    f.cli("unpack", "PAKS.WAD2");
    EXPECT_EQ(samples::read_file(f.dataDir() / "@PAKS.WAD2/file0001.dat"), paks[1]);
    EXPECT_EQ(samples::read_file(f.dataDir() / "@PAKS.WAD2/file0139.dat").size(), 0u); // the slice's empty entries
    paks[1] = samples::pattern_bytes(1, 8);
    paks[2] = samples::pattern_bytes(2048 * 3 + 5, 9);
    samples::write_file(f.dataDir() / "@PAKS.WAD2/file0001.dat", paks[1]);
    samples::write_file(f.dataDir() / "@PAKS.WAD2/file0002.dat", paks[2]);
    // The second repack adds PAKS.WAD2's entries to the same new index, so that index lists both
    // data files.
    f.cli("repack", "PAKS.WAD2");

    const Bytes gathered = samples::read_file(f.newIndex());
    // Each data file's members are read back through the gathered index and compared with what was
    // written.
    EXPECT_EQ(samples::parse_wad(gathered, "STEM.WAD0", samples::read_file(f.dataDir() / "NEW-STEM.WAD0"), 2), stem);
    EXPECT_EQ(samples::parse_wad(gathered, "PAKS.WAD2", samples::read_file(f.dataDir() / "NEW-PAKS.WAD2"), 3), paks);

    // The plug-in's own Extract LBA on the rebuilt pair lists the new places.
    test::call_lba(kPlugin, "EXTRACTLBA", f.dataDir().string() + "/", "NEW-STEM.WAD0", f.indexDir().string() + "/",
                   "NEW-X.IDX");
    // The 9000-byte member (0x2328) fills five 2048-byte sectors, so the 10-byte member starts at
    // 5 × 2048 = 0x2800.
    EXPECT_EQ(test::read_text(f.work("NEW-STEM.WAD0", "-LBA.TXT")),
              "00000000|00002328|00000134|file0000.dat\r\n00002800|0000000A|00000144|file0001.dat\r\n");
}
