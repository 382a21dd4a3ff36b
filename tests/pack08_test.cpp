// The Xbox movie ARC plug-in, loaded and called the way the host calls it.
#include "quarry/platform.h"
#include "samples/arc.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::Member;
using quarry::test::ArchiveFixture;

namespace {

// Plug-in name handed to every fixture and stop helper in this file.
const char kPlugin[] = "pack08";

// Entries at 0x18 (8 + 11 + 1 + 12 bytes), 0x38 (an empty name: 21 bytes)
// and 0x4D; members at 0x800, 0x1800 and 0x2000, each padded to 2048.
std::vector<Member> three_members()
{
    // 3000 bytes pad to 0x1000, so the second member starts at 0x1800. The empty name and the
    // empty member test the zero cases.
    return {{"intro movie", samples::pattern_bytes(3000, 1)},
            {"", samples::pattern_bytes(10, 2)},
            {"END", {}}};
}

// Every archive here is M.ARC.
ArchiveFixture arc(const Bytes &archive) { return ArchiveFixture(kPlugin, "M.ARC", archive); }

} // namespace

TEST(Pack08, DescribesItself)
{
    // Filter string with \x01 after each description and pattern, plus the values expect_exports
    // requires.
    test::expect_exports(kPlugin, std::string("ARC File(*.ARC)\x01*.ARC\x01" "All files (*.*)\x01*.*\x01"),
                         "XBOX SIMS2 *.ARC", 2048, 1, false);
}

TEST(Pack08, ExtractLbaListsEveryEntryWithItsNameAndXmv)
{
    ArchiveFixture f = arc(samples::make_movie_arc(three_members()));
    f.extract();
    // The space becomes "_"; the empty name is listed as ".xmv" and the entry
    // after it begins 21 bytes on (0x38 + 21 = 0x4D).
    EXPECT_EQ(test::read_text(f.lbaList()), "00000800|00000BB8|00000018|intro_movie.xmv\r\n"
                                            "00001800|0000000A|00000038|.xmv\r\n"
                                            "00002000|00000000|0000004D|END.xmv\r\n");
    // Records sit at the member offsets, which are 2048-aligned.
    EXPECT_EQ(test::record_positions(f.recordFile()), (std::vector<uint32_t>{0x800, 0x1800, 0x2000}));
    EXPECT_EQ(samples::read_file(f.big()), f.archive); // never written
}

TEST(Pack08DeathTest, EachFailureShowsItsCodeAndExitsNonZero)
{
    test::expect_common_stops(kPlugin, "M.ARC", samples::make_movie_arc(three_members()));
}

TEST(Pack08DeathTest, HostileTablesStopAndLeaveTheWorkFilesAlone)
{
    // The count is the word at 0. Word 0x38 is entry 1's offset and word 0x18 + 4 is entry 0's
    // size. The last two cases build a fresh one-entry file from 32 zero bytes. In the first, 40
    // 'n' bytes run to the end of the file. In the second, a 2048-character name followed by a NUL
    // and 12 bytes exceeds the 2047-character limit of a list line.
    test::expect_damaged_tables_stop(
        kPlugin, "M.ARC", samples::make_movie_arc(three_members()),
        {
            {"a file too short for the count", [](Bytes &a) { a.resize(3); },
             "the entry count at 0x0 lies past the end of the file"},
            {"a count far beyond the file", [](Bytes &a) { samples::put_le32_at(a, 0, 0xFFFFFFFF); },
             "the entry count 4294967295 describes a table longer than the file"},
            {"a count one entry too many for a file that ends after the table",
             [](Bytes &a) { a.resize(0x4D + 4 + 21); samples::put_le32_at(a, 0, 5); },
             "the entry count 5 describes a table longer than the file"},
            {"an offset past the end", [](Bytes &a) { samples::put_le32_at(a, 0x38, 0x7FFFFFF0); },
             "entry 1 .0xA bytes at 0x7FFFFFF0. reaches past the end of the file"},
            {"a size past the end", [](Bytes &a) { samples::put_le32_at(a, 0x18 + 4, 0xFFFFFFFF); },
             "entry 0 .0xFFFFFFFF bytes at 0x800. reaches past the end of the file"},
            {"a name without its NUL before the end of the file",
             [](Bytes &a) {
                 a = Bytes(24 + 8, 0);
                 samples::put_le32_at(a, 0, 1);
                 a.insert(a.end(), 40, 'n');
             },
             "the name of entry 0 does not end within the table and 2047 characters"},
            {"a name longer than a list line holds",
             [](Bytes &a) {
                 a = Bytes(24 + 8, 0);
                 samples::put_le32_at(a, 0, 1);
                 a.insert(a.end(), 2048, 'n');
                 a.resize(a.size() + 1 + 12, 0);
             },
             "the name of entry 0 does not end within the table and 2047 characters"},
        });
}

