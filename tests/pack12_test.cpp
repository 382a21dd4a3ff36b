// The MPF/MUS music plug-in, loaded and called the way the host calls it.
#include "quarry/platform.h"
#include "samples/mpf.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::test::PairFixture;

namespace {

const char kPlugin[] = "pack12";

// Three entries at 0x40: starts 0x10, 0x30 and 0x38, a .MUS of 0x2000 bytes.
Bytes three_entries() { return samples::make_mpf({0x10, 0x30, 0x38}); }

PairFixture pair(const Bytes &mpf, std::size_t musSize = 0x2000)
{
    return PairFixture(kPlugin, "A.MUS", samples::pattern_bytes(musSize, 5), "A.MPF", mpf);
}

} // namespace

TEST(Pack12, DescribesItself)
{
    // paddingUnit 128, the table's unit, so that every rebuilt start can be stored exactly.
    test::expect_exports(kPlugin, std::string("MUS File(*.MUS)\x01*.MUS\x01" "All files (*.*)\x01*.*\x01"),
                         "PS2_SSX_On_Tour *.mpf | *.mus", 128, 2, true);
    EXPECT_EQ(test::call_text(kPlugin, "OnOpen2"), std::string("MPF File(*.MPF)\x01*.MPF\x01" "All files (*.*)\x01*.*\x01"));
}

TEST(Pack12, ExtractLbaListsStartsInUnitsOf128AndSizesUpToTheNextStart)
{
    struct Case {
        const char *what;
        Bytes mpf;
        std::string list;
    } cases[] = {
        {"three entries, the last one running to the end of the .MUS", three_entries(),
         "00000800|00001000|00000040|file0000.vag\r\n"
         "00001800|00000400|00000048|file0001.vag\r\n"
         "00001C00|00000400|00000050|file0002.vag\r\n"},
        {"an end 4 bytes past the last whole entry", [] {
             Bytes m = three_entries();
             samples::put_le32_at(m, 56, 0x5C);
             samples::put_le32_at(m, 0x58, 0x40);
             return m;
         }(),
         "00000800|00001000|00000040|file0000.vag\r\n"
         "00001800|00000400|00000048|file0001.vag\r\n"
         "00001C00|00000400|00000050|file0002.vag\r\n"},
        {"equal starts: an empty stream", samples::make_mpf({0x10, 0x10}),
         "00000800|00000000|00000040|file0000.vag\r\n00000800|00001800|00000048|file0001.vag\r\n"},
        {"an end equal to the start: no entry", samples::make_mpf({}), ""},
    };
    for (const Case &c : cases) {
        PairFixture f = pair(c.mpf);
        f.extract();
        EXPECT_EQ(test::read_text(f.lbaList()), c.list) << c.what;
        EXPECT_EQ(samples::read_file(f.tableFile()), f.table) << c.what;
    }
    PairFixture f = pair(three_entries());
    f.extract();
    EXPECT_EQ(test::record_positions(f.recordFile()), (std::vector<uint32_t>{0x800, 0x1800, 0x1C00}));
}

TEST(Pack12, RebuildLbaWritesOnlyTheStartWords)
{
    PairFixture f = pair(three_entries());
    f.extract();
    // The first stream grew, the second shrank to 0x80 bytes.
    test::write_text(f.relinkList(), "00000800|00002000|00000040|file0000.vag\r\n"
                                     "00002800|00000080|00000048|file0001.vag\r\n"
                                     "00002880|00000400|00000050|file0002.vag\r\n");
    f.rebuild();
    Bytes rebuilt = samples::read_file(f.rebuiltTable());
    ASSERT_EQ(rebuilt.size(), f.table.size());
    EXPECT_EQ(test::differing_offsets(f.table, rebuilt), (std::vector<std::size_t>{0x48, 0x50}));
    const uint32_t starts[] = {0x10, 0x50, 0x51};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(samples::le32_at(rebuilt, 0x40 + 8 * i), starts[i]) << i;
        EXPECT_EQ(samples::le32_at(rebuilt, 0x44 + 8 * i), 0xC0DE0000u + i) << i; // carried over
    }
}

TEST(Pack12DeathTest, AnOffsetThatIsNoWholeUnitIsRefusedNotRounded)
{
    // Stored rounded down, 0x1C40 would become 0x38: a start 64 bytes before the stream.
    PairFixture f = pair(three_entries());
    f.extract();
    test::write_text(f.relinkList(), "00000800|00001000|00000040|file0000.vag\r\n"
                                     "00001C40|00000400|00000048|file0001.vag\r\n");
    EXPECT_EXIT(f.rebuild(), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                "Code 409 - bad relink line 2 in .*A.MPF-relink-LBA.TXT: the offset 0x00001C40 is not a multiple of "
                "128 bytes");
    EXPECT_FALSE(std::filesystem::exists(f.rebuiltTable()));
}

TEST(Pack12DeathTest, EachFailureShowsItsCodeAndExitsNonZero)
{
    test::expect_common_pair_stops(kPlugin, "A.MPF", three_entries());
    {
        PairFixture f = pair(three_entries());
        std::filesystem::remove(f.bigFile());
        EXPECT_EXIT(f.extract(), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS), "Code 100 - Error Opening .*/data/A.MUS\n");
    }
    for (const std::string head : {"xDFQ", "xD"}) {
        Bytes mpf = three_entries();
        std::copy(head.begin(), head.end(), mpf.begin());
        if (head.size() < 4)
            mpf.resize(head.size()); // a file shorter than the signature
        test::expect_extract_stops(pair(mpf), "Code 101a - invalid file header .*/tables/A.MPF\n");
    }
}

TEST(Pack12DeathTest, DamagedTablesStopAndLeaveTheWorkFilesAlone)
{
    // The fixture's .MUS is 0x4000 bytes.
    test::expect_damaged_table_files_stop(kPlugin, "A.MPF", three_entries(), {
        {"an end before the start", [](Bytes &m) { samples::put_le32_at(m, 56, 0x38); },
         "the table end 56 lies before its start 64"},
        {"an end past the file", [](Bytes &m) { samples::put_le32_at(m, 56, 0x60); },
         "the table from 64 to 96 reaches past the end of the file"},
        {"a start past the file", [](Bytes &m) { samples::put_le32_at(m, 52, 0x1000), samples::put_le32_at(m, 56, 0x1008); },
         "the table from 4096 to 4104 reaches past the end of the file"},
        {"a header cut before the table end", [](Bytes &m) { m.resize(56); }, "the table end at 0x38 lies past the end"},
        {"a stream past the .MUS", [](Bytes &m) { samples::put_le32_at(m, 0x50, 0x81); },
         "entry 1 .0x2880 bytes at 0x1800. reaches past the end of .*A.BIG"},
        {"a last start far past the .MUS", [](Bytes &m) { samples::put_le32_at(m, 0x50, 0xFFFFFFFF); },
         "entry 1 .0x7FFFFFE780 bytes at 0x1800. reaches past the end of .*A.BIG"},
        {"a first start far past the .MUS", [](Bytes &m) { samples::put_le32_at(m, 0x40, 0xFFFFFFFF); },
         "entry 0 .0x0 bytes at 0x7FFFFFFF80. reaches past the end of .*A.BIG"},
        {"starts out of order", [](Bytes &m) { samples::put_le32_at(m, 0x48, 0x08); }, "entry 1 starts before entry 0"},
    });
}

TEST(Pack12, UnpackEditRepackAndTheRebuiltPairListsEveryStream)
{
    std::vector<Bytes> streams = {samples::pattern_bytes(3000, 1), samples::pattern_bytes(6000, 2),
                                  samples::pattern_bytes(700, 3)};
    samples::MusicPair music = samples::make_music_pair(streams);
    PairFixture f(kPlugin, "SONG.MUS", music.mus, "SONG.MPF", music.mpf);
    f.unpack();
    // A stream's listed size runs to the next start, so the first member file holds its 128-byte padding too.
    EXPECT_EQ(samples::read_file(f.memberDir() / "file0000.vag").size(), 3072u);

    streams[0] = samples::pattern_bytes(3000 + 5001, 4); // grown by several kilobytes, no whole unit
    streams[1] = samples::pattern_bytes(99, 6);          // shrunk
    samples::write_file(f.memberDir() / "file0000.vag", streams[0]);
    samples::write_file(f.memberDir() / "file0001.vag", streams[1]);
    f.repack();

    const Bytes mus = samples::read_file(f.rebuiltBig()), mpf = samples::read_file(f.rebuiltTable());
    std::vector<Bytes> rebuilt = samples::parse_music_pair(mus, mpf);
    ASSERT_EQ(rebuilt.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Every stream begins exactly where its start word points; what follows it is padding to the unit.
        ASSERT_GE(rebuilt[i].size(), streams[i].size()) << i;
        EXPECT_EQ(Bytes(rebuilt[i].begin(), rebuilt[i].begin() + streams[i].size()), streams[i]) << i;
        EXPECT_LT(rebuilt[i].size() - streams[i].size(), 128u) << i;
    }
    EXPECT_EQ(rebuilt[2].size(), 768u); // 700 bytes of stream, the rest its old and new padding

    f.extract_rebuilt();
    std::vector<ListLine> lines = test::read_list(f.rebuiltLbaList());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].offset, 0u);
    EXPECT_EQ(lines[1].offset, 8064u); // 8001 rounded up to 128
    EXPECT_EQ(lines[2].offset, 8064u + 128);
    EXPECT_EQ(lines[2].offset + lines[2].size, mus.size());
}
