// The PS2 FAT/BIG sound archive plug-in, loaded and called the way the host calls it.
#include "samples/fat.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::Member;
using quarry::test::PairFixture;

namespace {

const char kPlugin[] = "pack14";

// Entries at 0 (F = 12) and 32 (F = 16, W = 32) in a .FAT of 68 bytes;
// members at 0 and 0x10 of the .BIG.
std::vector<Member> two_members()
{
    return {{"s/d o.v", samples::pattern_bytes(10, 1)}, {"sfx/door.vg", samples::pattern_bytes(3000, 2)}};
}

// Entries at 0, 0x20 and 0x48 (F = 12, 20 and 8) in a .FAT of 0x64 bytes.
std::vector<Member> three_members()
{
    return {{"a b.vag", samples::pattern_bytes(10, 1)},
            {"sfx/door open.vag", samples::pattern_bytes(3000, 2)},
            {"last", {}}};
}

PairFixture fat(const samples::FilePair &pair)
{
    return PairFixture(kPlugin, "A.BIG", pair.big, "A.FAT", pair.table);
}

const std::string kNoLastEntry =
    "the table has no last entry .end-test word . name field length . 20 = file length. before the end of the file";

} // namespace

TEST(Pack14, DescribesItself)
{
    test::expect_exports(kPlugin, std::string("BIG File(*.BIG)\x01*.BIG\x01" "All files (*.*)\x01*.*\x01"),
                         "pop2 soundps2 *.Fat | *.Big", 16, 2, true);
    EXPECT_EQ(test::call_text(kPlugin, "OnOpen2"), std::string("FAT File(*.FAT)\x01*.FAT\x01" "All files (*.*)\x01*.*\x01"));
}

TEST(Pack14, TheWalkEndsWithTheEntryWhoseEndTestMeetsTheFileLength)
{
    const samples::FilePair two = samples::make_fat_big(two_members());
    ASSERT_EQ(two.table.size(), 68u);
    ASSERT_EQ(samples::le32_at(two.table, 32), 32u);
    PairFixture f = fat(two);
    f.extract();
    // Table positions: each entry's start + 4. Spaces become "_", "/" a backslash.
    EXPECT_EQ(test::read_text(f.lbaList()), "00000000|0000000A|00000004|s\\d_o.v\r\n"
                                            "00000010|00000BB8|00000024|sfx\\door.vg\r\n");
    EXPECT_EQ(test::record_positions(f.recordFile()), (std::vector<uint32_t>{0, 0x10}));
    EXPECT_EQ(samples::read_file(f.tableFile()), f.table); // never written

    // An earlier entry whose end test happens to meet the length ends the walk there.
    samples::FilePair early = samples::make_fat_big(three_members());
    samples::put_le32_at(early.table, 0, 0x64 - 12 - 20);
    PairFixture g = fat(early);
    g.extract();
    EXPECT_EQ(test::read_text(g.lbaList()), "00000000|0000000A|00000004|a_b.vag\r\n");
}

TEST(Pack14DeathTest, EachFailureShowsItsCodeAndExitsNonZero)
{
    test::expect_common_pair_stops(kPlugin, "A.FAT", samples::make_fat_big(three_members()).table);
}

TEST(Pack14DeathTest, WalksThatNeverMeetTheirEndStop)
{
    test::expect_damaged_table_files_stop(kPlugin, "A.FAT", samples::make_fat_big(three_members()).table, {
        {"an empty .FAT", [](Bytes &t) { t.clear(); }, kNoLastEntry},
        {"no entry meets the end test", [](Bytes &t) { samples::put_le32_at(t, 0x48, 0); }, kNoLastEntry},
        {"a name field length far past the end", [](Bytes &t) { samples::put_le32_at(t, 16, 0xFFFFFFF0); },
         kNoLastEntry},
        {"a .FAT shorter than one entry", [](Bytes &t) { t.resize(10); },
         "the entry .0x14 bytes at 0x0. reaches past the end of the file"},
        {"bytes after the last entry too few for another",
         [](Bytes &t) { samples::put_le32_at(t, 0x48, 0), t.resize(t.size() + 5, 0); },
         "the entry .0x14 bytes at 0x64. reaches past the end of the file"},
        {"a last name without its NUL", [](Bytes &t) { std::fill(t.begin() + 0x5C, t.end(), 'N'); },
         "the name at 0x5C has no NUL within 2048 bytes or before the end of the file"},
    });
}

TEST(Pack14, UnpackEditAndRepackThroughTheCli)
{
    // Members aligned to 16 bytes; the table file and the big file in different folders.
    std::vector<Member> members = {{"sfx/door open.vag", samples::pattern_bytes(3000, 1)},
                                   {"sfx/step.vag", samples::pattern_bytes(5000, 2)},
                                   {"music/theme one.vag", samples::pattern_bytes(100, 3)},
                                   {"last.vag", samples::pattern_bytes(33, 4)}};
    test::expect_pair_round_trip(fat(samples::make_fat_big(members)),
                                 [](const samples::FilePair &p) { return samples::parse_fat_big(p); }, 0, 2);
}

TEST(Pack14, NamesThatClimbOutOfTheMemberFolderAreRefusedByExtractFile)
{
    test::expect_unpack_refused(fat(samples::make_fat_big({{"../../evil.vag", {1}}})),
                                "Refused member name [..\\..\\evil.vag] on line 1 of ");
}
