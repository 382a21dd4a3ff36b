// The PSP AFS plug-in, loaded and called the way the host calls it.
#include "samples/afs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::test::ArchiveFixture;

namespace {

const char kPlugin[] = "pack19";

// Two entries, start sectors 0x10 and 0x13, lengths 3 and 1 sectors, then the
// closing zero entry; the file ends with the second member at 0xA000.
Bytes two_entry_table()
{
    Bytes archive(0xA000, 0);
    const uint32_t words[] = {0x10, 3, 0x13, 1};
    for (std::size_t i = 0; i < 4; ++i)
        samples::put_le32_at(archive, 4 * i, words[i]);
    for (std::size_t i = 0x8000; i < archive.size(); ++i)
        archive[i] = static_cast<unsigned char>(i * 7);
    return archive;
}

ArchiveFixture afs(const Bytes &archive) { return ArchiveFixture(kPlugin, "B.AFS", archive); }

} // namespace

TEST(Pack19, DescribesItself)
{
    test::expect_exports(kPlugin, std::string("AFS File(*.AFS)\x01*.AFS\x01" "All files (*.*)\x01*.*\x01"),
                         "PSP Generic *.AFS", 2048, 1, false);
}

TEST(Pack19, ExtractLbaListsSectorsAsBytesUpToTheZeroEntry)
{
    ArchiveFixture f = afs(two_entry_table());
    f.extract();
    EXPECT_EQ(test::read_text(f.lbaList()), "00008000|00001800|00000000|File0000.wav\r\n"
                                            "00009800|00000800|00000008|File0001.wav\r\n");
    EXPECT_EQ(test::record_positions(f.recordFile()), (std::vector<uint32_t>{0x8000, 0x9800}));
    EXPECT_EQ(samples::read_file(f.big()), f.archive); // never written
}

TEST(Pack19, AFirstEntryOfSectorZeroGivesAnEmptyListing)
{
    ArchiveFixture f = afs(Bytes(0x800, 0));
    f.extract();
    EXPECT_EQ(test::read_text(f.lbaList()), "");
    EXPECT_EQ(samples::read_file(f.recordFile()).size(), 0u);
}

TEST(Pack19, RebuildLbaWritesSectorsAndRoundsPartSectorsUp)
{
    // A length rounded down would cut the member short: the game would read
    // only the whole sectors.
    struct Case {
        uint32_t offset, size;       // bytes, as the relink list holds them
        uint32_t sector, sectors;    // what the entry holds afterwards
    } cases[] = {
        {0x9800, 5000, 0x13, 3}, {0x8000, 4096, 0x10, 2}, {0x8000, 4097, 0x10, 3},
        {0xA000, 1, 0x14, 1},    {0xA000, 0, 0x14, 0},    {0xFFFFF800, 0xFFFFFFFF, 0x1FFFFF, 0x200000},
    };
    ArchiveFixture f = afs(two_entry_table());
    f.extract();
    for (const Case &c : cases) {
        samples::write_file(f.rebuilt(), f.archive);
        char line[64];
        std::snprintf(line, sizeof line, "%08X|%08X|00000008|File0001.wav\r\n", c.offset, c.size);
        test::write_text(f.relinkList(), "00008000|00001800|00000000|File0000.wav\r\n" + std::string(line));
        f.rebuild();
        Bytes rebuilt = samples::read_file(f.rebuilt());
        for (std::size_t at : test::differing_offsets(f.archive, rebuilt))
            EXPECT_TRUE(at >= 8 && at < 16) << line << " changed byte " << at;
        EXPECT_EQ(samples::le32_at(rebuilt, 0), 0x10u) << line;
        EXPECT_EQ(samples::le32_at(rebuilt, 4), 3u) << line;
        EXPECT_EQ(samples::le32_at(rebuilt, 8), c.sector) << line;
        EXPECT_EQ(samples::le32_at(rebuilt, 12), c.sectors) << line;
    }
}

TEST(Pack19DeathTest, EachFailureShowsItsCodeAndExitsNonZero)
{
    // A signed AFS is the PS2 layout.
    test::expect_extract_stops(afs(samples::make_ps2_afs({{"A", samples::pattern_bytes(10, 1)}}, false)),
                               "Code 101a - invalid file header .*/B.AFS\n");
    test::expect_common_stops(kPlugin, "B.AFS", two_entry_table());
}

TEST(Pack19DeathTest, DamagedTablesStopAndLeaveTheWorkFilesAlone)
{
    const char *noClosingEntry = "the table has no closing entry of start sector 0 before the end of the file";
    // `bytes` bytes of entries that each list an empty member at sector 1, then `tail`.
    auto entries = [](std::size_t bytes, Bytes tail) {
        Bytes a(bytes, 0);
        for (std::size_t at = 0; at < bytes; at += 8)
            a[at] = 1;
        a.insert(a.end(), tail.begin(), tail.end());
        return a;
    };
    test::expect_damaged_tables_stop(kPlugin, "B.AFS", two_entry_table(), {
        {"an empty file", [](Bytes &a) { a.clear(); }, noClosingEntry},
        {"a table that fills the file", [&](Bytes &a) { a = entries(0x1000, {}); }, noClosingEntry},
        {"a file that ends inside the closing entry", [&](Bytes &a) { a = entries(0x1000, {0, 0}); },
         noClosingEntry},
        {"a file that ends between an entry's two words", [&](Bytes &a) { a = entries(0x800, {1, 0, 0, 0}); },
         "the length of entry 256 at 0x804 lies past the end of the file"},
        {"a start past the end", [](Bytes &a) { samples::put_le32_at(a, 8, 0x14); },
         "entry 1 .0x800 bytes at 0xA000. reaches past the end of the file"},
        {"a length past the end", [](Bytes &a) { samples::put_le32_at(a, 4, 5); },
         "entry 0 .0x2800 bytes at 0x8000. reaches past the end of the file"},
        {"a start whose byte offset passes 4 GiB", [](Bytes &a) { samples::put_le32_at(a, 0, 0x200010); },
         "entry 0 .0x1800 bytes at 0x100008000. reaches past the end of the file"},
    });
}

TEST(Pack19, UnpackAndRepackThroughTheCliKeepEveryMember)
{
    test::ScratchDir dir;
    samples::write_file(dir / "X.AFS", samples::make_psp_afs({{"", samples::pattern_bytes(3000, 1)},
                                                              {"", samples::pattern_bytes(5000, 2)},
                                                              {"", samples::pattern_bytes(100, 3)}}));
    const std::string big = test::quote((dir / "X.AFS").string());
    test::CliRun unpack = test::run_cli(dir, "unpack --plugin pack19 --big " + big);
    ASSERT_EQ(unpack.status, 0) << unpack.err;

    // Members are cut out in whole sectors; one shrinks, one grows by a part sector.
    std::vector<Bytes> contents;
    for (const char *name : {"File0000.wav", "File0001.wav", "File0002.wav"})
        contents.push_back(samples::read_file(dir / "@X.AFS" / name));
    ASSERT_EQ(contents[1].size(), 3 * 2048u);
    contents[0] = samples::pattern_bytes(10, 4);
    contents[1].resize(contents[1].size() + 4000, 0x5A);
    samples::write_file(dir / "@X.AFS/File0000.wav", contents[0]);
    samples::write_file(dir / "@X.AFS/File0001.wav", contents[1]);
    test::CliRun repack = test::run_cli(dir, "repack --plugin pack19 --big " + big);
    ASSERT_EQ(repack.status, 0) << repack.err;

    // Each member comes back as its whole sectors: its bytes, then the padding.
    std::vector<samples::Member> rebuilt = samples::parse_psp_afs(samples::read_file(dir / "NEW-X.AFS"));
    ASSERT_EQ(rebuilt.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rebuilt[i].data.size(), (contents[i].size() + 2047) / 2048 * 2048) << i;
        EXPECT_EQ(Bytes(rebuilt[i].data.begin(), rebuilt[i].data.begin() + std::min(rebuilt[i].data.size(),
                                                                                     contents[i].size())),
                  contents[i])
            << i;
    }
}
