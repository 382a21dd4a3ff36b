// The PS2 HED/WAD plug-in, loaded and called the way the host calls it.
#include "samples/ps2_pairs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::Member;
using quarry::test::PairFixture;

namespace {

const char kPlugin[] = "pack13";

std::vector<Member> three_members()
{
    return {{"/DATA/X.BIN", samples::pattern_bytes(10, 1)},
            {"\\SOUND\\GUN SHOT.VAG", samples::pattern_bytes(3000, 2)},
            {"\\E", {}}};
}

PairFixture hed(const samples::FilePair &pair)
{
    return PairFixture(kPlugin, "A.WAD", pair.big, "A.HED", pair.table);
}

Bytes text_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

} // namespace

TEST(Pack13, ExtractLbaWalksEntriesWithAndWithoutFiller)
{
    // Spaces become "_", "/" a backslash; the leading backslash stays. The
    // table positions are those of each entry's offset word.
    for (std::size_t filler : {0u, 5u}) {
        PairFixture f = hed(samples::make_hed_wad(three_members(), filler));
        f.extract();
        const std::string second = filler ? "00000019" : "00000014";
        const std::string third = filler ? "0000003A" : "00000030";
        EXPECT_EQ(test::read_text(f.lbaList()), "00000000|0000000A|00000000|\\DATA\\X.BIN\r\n"
                                                "00000800|00000BB8|" + second + "|\\SOUND\\GUN_SHOT.VAG\r\n"
                                                "00001800|00000000|" + third + "|\\E\r\n")
            << "filler " << filler;
        EXPECT_EQ(test::record_positions(f.recordFile()), (std::vector<uint32_t>{0, 0x800, 0x1800}));
        EXPECT_EQ(samples::read_file(f.tableFile()), f.table); // never written
    }
}

TEST(Pack13, TheWalkFindsTheNextEntryByItsBackslashAndLetter)
{
    struct Case {
        const char *what;
        std::vector<Member> members;
        std::size_t filler;
        std::string list;
    } cases[] = {
        {"a name with a slash after the first is passed over: the walk looks for a backslash",
         {{"\\A", {1}}, {"/B", {2}}, {"\\C", {3}}}, 0,
         "00000000|00000001|00000000|\\A\r\n00001000|00000001|00000016|\\C\r\n"},
        {"filler that holds no backslash ends the walk at the end mark",
         {{"\\ONLY", {1}}}, 12, "00000000|00000001|00000000|\\ONLY\r\n"},
    };
    for (const Case &c : cases) {
        PairFixture f = hed(samples::make_hed_wad(c.members, c.filler));
        f.extract();
        EXPECT_EQ(test::read_text(f.lbaList()), c.list) << c.what;
    }
}

TEST(Pack13, RebuildLbaPatchesACopyUpToTheRecordCountOrAShortLine)
{
    PairFixture f = hed(samples::make_hed_wad(three_members()));
    const std::string three = "00000800|00001388|00000000|a\r\n00002000|00000001|00000014|b\r\n"
                              "00002800|00000000|00000030|c\r\n";
    struct Case {
        std::string relink;
        std::size_t records;
        std::vector<uint32_t> words; // offset and size of the three entries afterwards
    } cases[] = {
        {three, 12, {0x800, 0x1388, 0x2000, 1, 0x2800, 0}},
        {three, 2, {0x800, 0x1388, 0x2000, 1, 0x1800, 0}},
        {"00000800|00001388|00000000|a\r\n\r\n" + three, 12, {0x800, 0x1388, 0x800, 0xBB8, 0x1800, 0}},
    };
    for (const Case &c : cases) {
        test::write_text(f.relinkList(), c.relink);
        samples::write_file(f.recordFile(), Bytes(12 * c.records, 0));
        f.rebuild();
        const Bytes rebuilt = samples::read_file(f.rebuiltTable());
        const std::size_t positions[] = {0, 0x14, 0x30};
        std::vector<std::size_t> inWords;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(samples::le32_at(rebuilt, positions[i]), c.words[2 * i]) << c.relink << c.records;
            EXPECT_EQ(samples::le32_at(rebuilt, positions[i] + 4), c.words[2 * i + 1]) << c.relink << c.records;
            for (std::size_t at = positions[i]; at < positions[i] + 8; ++at)
                if (rebuilt[at] != f.table[at])
                    inWords.push_back(at);
        }
        EXPECT_EQ(test::differing_offsets(f.table, rebuilt), inWords);
        EXPECT_EQ(rebuilt.size(), f.table.size());
        EXPECT_EQ(samples::read_file(f.tableFile()), f.table);
    }
}

TEST(Pack13DeathTest, ATableWithoutItsEndMarkIsRefused)
{
    const Bytes good = samples::make_hed_wad(three_members()).table;
    for (Bytes table : {good, Bytes{0xFF, 0xFF, 0xFF}, Bytes{}}) {
        if (table.size() > 4)
            table.back() = 0xFE; // FF FF FF FE
        test::expect_extract_stops(PairFixture(kPlugin, "A.WAD", {}, "A.HED", table),
                                   "Code 101a - invalid file header .*/tables/A.HED\n");
    }
}

TEST(Pack13DeathTest, DamagedTablesStopAndLeaveTheWorkFilesAlone)
{
    const Bytes end = {0xFF, 0xFF, 0xFF, 0xFF};
    auto table = [&](const std::string &entries) {
        Bytes t = text_bytes(entries);
        t.insert(t.end(), end.begin(), end.end());
        return t;
    };
    test::expect_damaged_table_files_stop(kPlugin, "A.HED", samples::make_hed_wad(three_members()).table, {
        {"only the end mark", [&](Bytes &t) { t = end; }, "the entry at 0x4 lies past the end of the file"},
        {"a first name that runs into the end mark", [&](Bytes &t) { t = table(std::string(8, '\0') + "\\NAME"); },
         "the name at 0x8 has no NUL within 2048 bytes or before the end of the file"},
        {"a later name that runs into the end mark",
         [&](Bytes &t) { t = table(std::string(8, '\0') + "\\A" + std::string(9, '\0') + "\\B"); },
         "the name at 0x13 has no NUL within 2048 bytes or before the end of the file"},
        {"a name longer than 2047 bytes", [&](Bytes &t) { t = table(std::string(8, '\0') + std::string(3000, 'N') + '\0'); },
         "the name at 0x8 has no NUL within 2048 bytes"},
    });
}

TEST(Pack13, HostileNamesAndMembersAreRefusedByExtractFile)
{
    struct Case {
        const char *what;
        std::vector<Member> members;
        std::function<void(samples::FilePair &)> change;
        std::string named; // in the refusal
    } cases[] = {
        {"a name that climbs out of the member folder", {{"\\..\\..\\EVIL", {1}}}, {},
         "Refused member name [\\..\\..\\EVIL] on line 1 of "},
        {"a name with a drive", {{"C:\\EVIL", {1}}}, {}, "Refused member name [C:\\EVIL] on line 1 of "},
        {"a member past the end of the big file", {{"\\A", {1}}, {"\\B", {2}}},
         [](samples::FilePair &p) { samples::put_le32_at(p.table, 0x0F, 0x10000); },
         "Member [\\B] lies beyond the end of "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        samples::FilePair pair = samples::make_hed_wad(c.members);
        if (c.change)
            c.change(pair);
        test::expect_unpack_refused(hed(pair), c.named);
    }
}
