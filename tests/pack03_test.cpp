// The Area51 DFS/000 plug-in, loaded and called the way the host calls it.
#include "samples/dfs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::DfsEntry;
using quarry::test::PairFixture;

namespace {

// The plug-in name that every fixture and helper in this file loads.
const char kPlugin[] = "pack03";
// Written into the table as the name prefix; in listed names its drive colon becomes a dollar
// sign, so it appears as C$\AREA51\.
const char kPrefix[] = "C:\\AREA51\\";

// Members at 0x800, 0x1000 and 0x2000. The string table (at 0x78, 0x3B
// bytes) holds the prefix at 0, then LEVELS\ 11, L1:MAP 19, .BIN 26,
// SOUND\ 31, GUN SHOT 38, .VAG 47, the empty string 52 and EMPTY 53.
std::vector<DfsEntry> three_entries()
{
    // Sizes 10, 3000 (0xBB8) and 0 give the expected size column. Each member starts on a 0x800
    // boundary, so the 3000-byte member from 0x1000 ends at 0x1BB8 and pushes the third member to
    // 0x2000. The last entry has empty folder and extension parts, so its name is the prefix plus
    // EMPTY alone.
    return {{"LEVELS\\", "L1:MAP", ".BIN", samples::pattern_bytes(10, 1)},
            {"SOUND\\", "GUN SHOT", ".VAG", samples::pattern_bytes(3000, 2)},
            {"", "EMPTY", "", {}}};
}

// Builds the fixture with the big file named A.000 and the table named A.DFS, the names that the
// error patterns below expect.
PairFixture dfs(const samples::FilePair &pair) { return PairFixture(kPlugin, "A.000", pair.big, "A.DFS", pair.table); }

} // namespace

TEST(Pack03, DescribesItself)
{
    // Entries in the filter strings are separated by \x01 bytes; the other arguments are compared
    // with the plug-in's remaining exports as given.
    test::expect_exports(kPlugin, std::string("000 File(*.000)\x01*.000\x01" "All files (*.*)\x01*.*\x01"),
                         "Area51 *.DFS | *.000", 2048, 2, true);
    // OnOpen2 supplies the filter for the second file the host asks for, the table.
    EXPECT_EQ(test::call_text(kPlugin, "OnOpen2"), std::string("DFS File(*.DFS)\x01*.DFS\x01" "All files (*.*)\x01*.*\x01"));
}

TEST(Pack03, NamesArePrefixAndThreePartsWithColonsMadeDollars)
{
    PairFixture f = dfs(samples::make_dfs(kPrefix, three_entries()));
    // Each list line holds offset, size, table position and name in hex. The name joins prefix,
    // folder, base name and extension, and every colon becomes a dollar sign, so L1:MAP becomes
    // L1$MAP.
    f.extract();
    // Table positions T + 24 * i + 16, T = 0x30.
    EXPECT_EQ(test::read_text(f.lbaList()), "00000800|0000000A|00000040|C$\\AREA51\\LEVELS\\L1$MAP.BIN\r\n"
                                            "00001000|00000BB8|00000058|C$\\AREA51\\SOUND\\GUN SHOT.VAG\r\n"
                                            "00002000|00000000|00000070|C$\\AREA51\\EMPTY\r\n");
    // One record per entry, at the member offsets from the table, in table order.
    EXPECT_EQ(test::record_positions(f.recordFile()), (std::vector<uint32_t>{0x800, 0x1000, 0x2000}));
    EXPECT_EQ(samples::read_file(f.tableFile()), f.table); // never written
}

TEST(Pack03, AStringTableAt62200MovesEachOffsetAndSizeBeforeItsEntry)
{
    // T = 0x38: entry i's pair at T + 24 * i - 8.
    PairFixture f = dfs(samples::make_dfs(kPrefix, three_entries(), true));
    // Byte 44 (0x2C) is the string table offset, and the value 62200 selects the layout that
    // stores each entry's offset and size eight bytes before it. If the sample builder produced
    // the other layout, this assertion stops the test. With T = 0x38 the positions are 0x30, 0x48
    // and 0x60.
    ASSERT_EQ(samples::le32_at(f.table, 44), 62200u);
    f.extract();
    EXPECT_EQ(test::read_text(f.lbaList()), "00000800|0000000A|00000030|C$\\AREA51\\LEVELS\\L1$MAP.BIN\r\n"
                                            "00001000|00000BB8|00000048|C$\\AREA51\\SOUND\\GUN SHOT.VAG\r\n"
                                            "00002000|00000000|00000060|C$\\AREA51\\EMPTY\r\n");
}

TEST(Pack03, EqualNamesAreListedApartAndNoEntriesListNothing)
{
    // Two entries whose parts join to one name would share one member file,
    // and the second would overwrite the first.
    PairFixture f = dfs(samples::make_dfs("", {{"A", "B", ".BIN", {1}}, {"AB", "", ".BIN", {2}}, {"a", "b", ".bin", {3}}}));
    f.extract();
    // A+B+.BIN and AB+.BIN both join to AB.BIN. The name a+b+.bin differs only in case yet still
    // gets a suffix, so the comparison ignores case. The counter runs ~1, ~2 in list order and
    // goes before the extension. The one-byte members still take a whole 0x800 step each.
    EXPECT_EQ(test::read_text(f.lbaList()), "00000800|00000001|00000040|AB.BIN\r\n"
                                            "00001000|00000001|00000058|AB~1.BIN\r\n"
                                            "00001800|00000001|00000070|ab~2.bin\r\n");

    // An empty entry list gives an empty list and a record file of zero bytes.
    PairFixture none = dfs(samples::make_dfs(kPrefix, {}));
    none.extract();
    EXPECT_EQ(test::read_text(none.lbaList()), "");
    EXPECT_EQ(samples::read_file(none.recordFile()).size(), 0u);
}

TEST(Pack03DeathTest, EachFailureShowsItsCodeAndExitsNonZero)
{
    const samples::FilePair good = samples::make_dfs(kPrefix, three_entries());
    // The loop variable is a copy, so writing byte 3 changes only this iteration's table and
    // leaves good.table intact for the shared checks after the loop. The two-byte and empty tables
    // are too short to hold a header, and they stop with the same code.
    for (Bytes table : {good.table, Bytes{'S', 'F'}, Bytes{}}) {
        if (table.size() > 4)
            table[3] = 'Y'; // "SFDY"
        test::expect_extract_stops(PairFixture(kPlugin, "A.000", good.big, "A.DFS", table),
                                   "Code 101a - invalid file header .*/tables/A.DFS\n");
    }
    // The shared helper runs the stops common to pair plug-ins, given the table file name and a
    // valid table.
    test::expect_common_pair_stops(kPlugin, "A.DFS", good.table);
}

TEST(Pack03DeathTest, DamagedTablesStopAndLeaveTheWorkFilesAlone)
{
    // In these patterns a dot matches any one character, so the characters around the size and
    // offset need no escaping. 0x3B and 0x78 are the size and place of three_entries' string
    // table.
    const std::string outside = "lies outside the string table .0x3B bytes at 0x78.";
    // The fields hit here are the count at byte 20, the entry table offset at 36, the string table
    // offset at 44 and the 24-byte entries from 48. Cutting the table at 40 leaves the field at 44
    // incomplete. A string offset of 0x3B equals the table size, so one past the last byte already
    // counts as outside. Dropping the final NUL leaves EMPTY at 0x78 + 53 = 0xAD unterminated.
    // 1010 + 1010 + 1 = 2021 characters exceeds 2019. An entry table at 4 in the pair-before
    // layout puts entry 0's pair at 4 - 8.
    test::expect_damaged_table_files_stop(kPlugin, "A.DFS", samples::make_dfs(kPrefix, three_entries()).table, {
        {"a header cut before the string table offset", [](Bytes &t) { t.resize(40); },
         "the string table offset at 0x2C lies past the end of the file"},
        {"a count far beyond the file", [](Bytes &t) { samples::put_le32_at(t, 20, 0xFFFFFFFF); },
         "the entry table .4294967295 entries at 0x30. reaches past the end of the file"},
        {"an entry table past the end", [](Bytes &t) { samples::put_le32_at(t, 36, 0x7FFFFFF0); },
         "the entry table .3 entries at 0x7FFFFFF0. reaches past the end of the file"},
        {"a string table past the end", [](Bytes &t) { samples::put_le32_at(t, 44, 0x10000); },
         "the name prefix .string offset 0x0. lies outside the string table .0x0 bytes at 0x10000."},
        {"a first part far outside", [](Bytes &t) { samples::put_le32_at(t, 48 + 24, 0x7FFFFFF0); },
         "entry 1's first name part .string offset 0x7FFFFFF0. " + outside},
        {"a third part just past the end", [](Bytes &t) { samples::put_le32_at(t, 48 + 48 + 12, 0x3B); },
         "entry 2's third name part .string offset 0x3B. " + outside},
        {"a last string without its NUL", [](Bytes &t) { t.pop_back(); },
         "entry 2's second name part at 0xAD has no NUL within 2048 bytes or before the end of the file"},
        {"a string longer than 2047 bytes",
         [](Bytes &t) { t = samples::make_dfs("", {{std::string(2100, 'N'), "", "", {}}}).table; },
         "entry 0's first name part at 0x.* has no NUL within 2048 bytes"},
        {"a name longer than a list line holds",
         [](Bytes &t) { t = samples::make_dfs("", {{std::string(1010, 'A'), std::string(1010, 'B'), "C", {}}}).table; },
         "the name of entry 0 is longer than 2019 characters"},
        {"offsets before the start of the file",
         [](Bytes &t) { t = samples::make_dfs(kPrefix, three_entries(), true).table, samples::put_le32_at(t, 36, 4); },
         "entry 0's offset and size would lie before the start of the file"},
    });
}

TEST(Pack03, UnpackEditAndRepackThroughTheCli)
{
    // The big file and the table file in different folders; the prefix's drive becomes the folder C$.
    const std::vector<DfsEntry> entries = {{"LEVELS\\", "L1:MAP", ".BIN", samples::pattern_bytes(3000, 1)},
                                           {"SOUND\\", "STEP", ".VAG", samples::pattern_bytes(5000, 2)},
                                           {"SOUND\\", "GUN SHOT", ".VAG", samples::pattern_bytes(100, 3)},
                                           {"", "LAST", ".BIN", samples::pattern_bytes(2048, 4)}};
    // Both table layouts run the same round trip; SCOPED_TRACE names the layout in any failure
    // message.
    for (bool pairBefore : {false, true}) {
        SCOPED_TRACE(pairBefore ? "string table at 62200" : "offsets in the entries");
        test::expect_pair_round_trip(dfs(samples::make_dfs(kPrefix, entries, pairBefore)),
                                     [](const samples::FilePair &p) { return samples::parse_dfs(p); }, 1, 0);
    }
}

TEST(Pack03, NamesThatClimbOutAndMembersPastTheBigFileAreRefusedByExtractFile)
{
    test::expect_unpack_refused(dfs(samples::make_dfs("..\\", {{"..\\", "EVIL", "", {1}}})),
                                "Refused member name [..\\..\\EVIL] on line 1 of ");
    samples::FilePair pair = samples::make_dfs("", {{"A", "", "", {1}}, {"B", "", "", {2}}});
    // With T = 0x30, entry 1 starts at 0x48, with its offset at +16 and its size at +20. A size of
    // 0x10000 carries member B past the end of the big file.
    samples::put_le32_at(pair.table, 0x48 + 16 + 4, 0x10000); // entry 1's size
    test::expect_unpack_refused(dfs(pair), "Member [B] lies beyond the end of ");
}
