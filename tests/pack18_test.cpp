// The Xbox ARC plug-in with the table at the end of the file, loaded and
// called the way the host calls it.
#include "quarry/platform.h"
#include "samples/arc.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::Member;
using quarry::test::ArchiveFixture;

namespace {

const char kPlugin[] = "pack18";

// Members end to end at 0x10, 0x74 and 0x77; the table begins at 0x77 with
// entries at table offsets 0x08, 0x26 and 0x3F and ends at 0x54.
std::vector<Member> three_members()
{
    return {{"pc bed 01", samples::pattern_bytes(100, 1)},
            {"wall", samples::pattern_bytes(3, 2)},
            {"", {}}};
}
constexpr std::size_t kTable = 0x77;

ArchiveFixture arc(const Bytes &archive) { return ArchiveFixture(kPlugin, "H.ARC", archive); }

std::filesystem::path table_copy(const ArchiveFixture &f) { return f.dir / (f.name + "-fat"); }

} // namespace

TEST(Pack18, DescribesItself)
{
    test::expect_exports(kPlugin, std::string("ARC File(*.ARC)\x01*.ARC\x01" "All files (*.*)\x01*.*\x01"),
                         "XBOX SIMS2 *.ARC", 0, 1, false);
}

TEST(Pack18, ExtractLbaListsTablePositionsInTheCopyOfTheTable)
{
    ArchiveFixture f = arc(samples::make_table_arc(three_members()));
    f.extract();
    EXPECT_EQ(test::read_text(f.lbaList()), "00000010|00000064|00000008|pc_bed_01.dat\r\n"
                                            "00000074|00000003|00000026|wall.dat\r\n"
                                            "00000077|00000000|0000003F|.dat\r\n");
    EXPECT_EQ(test::record_positions(f.recordFile()), (std::vector<uint32_t>{0x10, 0x74, 0x77}));
    EXPECT_EQ(samples::read_file(table_copy(f)), Bytes(f.archive.begin() + kTable, f.archive.end()));
    EXPECT_EQ(samples::read_file(f.big()), f.archive); // never written
}

TEST(Pack18, TheTableCopyHoldsExactlyTheBytesFromTheTableOffsetToTheEnd)
{
    // T = 0x10000 in a file of 0x10400 bytes.
    Bytes archive = samples::make_table_arc({{"a", samples::pattern_bytes(0x10000 - 16, 3)}});
    ASSERT_EQ(samples::le32_at(archive, 0), 0x10000u);
    archive.resize(0x10400, 0xCC);
    ArchiveFixture f = arc(archive);
    f.extract();
    EXPECT_EQ(std::filesystem::file_size(table_copy(f)), 0x400u);
    EXPECT_EQ(test::read_text(f.lbaList()), "00000010|0000FFF0|00000008|a.dat\r\n");
}

TEST(Pack18, AnEmptyMemberAtOffsetZeroStillLeavesTheFirstWordInTheLeadingPart)
{
    // Rebuild File keeps the bytes before the lowest record position; with a
    // position of 0 it would keep nothing and Rebuild LBA would write the
    // table offset over the first member's bytes.
    std::vector<Member> members = three_members();
    Bytes archive = samples::make_table_arc(members);
    samples::put_le32_at(archive, kTable + 0x3F, 0); // the empty member at 0
    ArchiveFixture f = arc(archive);
    f.extract();
    EXPECT_EQ(test::read_text(f.lbaList()), "00000010|00000064|00000008|pc_bed_01.dat\r\n"
                                            "00000074|00000003|00000026|wall.dat\r\n"
                                            "00000000|00000000|0000003F|.dat\r\n");
    EXPECT_EQ(test::record_positions(f.recordFile()), (std::vector<uint32_t>{0x10, 0x74, 4}));
}

TEST(Pack18, RebuildLbaAppendsThePatchedTableAndPointsTheFirstWordAtIt)
{
    ArchiveFixture f = arc(samples::make_table_arc(three_members()));
    f.extract();
    const Bytes copy = samples::read_file(table_copy(f));
    // A rebuilt archive of 0x20000 bytes; a relink list with fewer lines than
    // entries leaves the third entry as the copied table has it.
    Bytes rebuilt(0x20000, 0x5A);
    samples::write_file(f.rebuilt(), rebuilt);
    test::write_text(f.relinkList(), "00000010|00001388|00000008|pc_bed_01.dat\r\n"
                                     "0001FF00|00000001|00000026|wall.dat\r\n");
    f.rebuild();
    const Bytes after = samples::read_file(f.rebuilt());
    ASSERT_EQ(after.size(), 0x20000 + copy.size());
    EXPECT_EQ(samples::le32_at(after, 0), 0x20000u);
    EXPECT_EQ(Bytes(after.begin() + 4, after.begin() + 0x20000), Bytes(rebuilt.begin() + 4, rebuilt.end()));
    Bytes patched = copy;
    samples::put_le32_at(patched, 0x08, 0x10);
    samples::put_le32_at(patched, 0x0C, 0x1388);
    samples::put_le32_at(patched, 0x26, 0x1FF00);
    samples::put_le32_at(patched, 0x2A, 1);
    EXPECT_EQ(Bytes(after.begin() + 0x20000, after.end()), patched);
    EXPECT_FALSE(std::filesystem::exists(table_copy(f)));
}

TEST(Pack18DeathTest, EachFailureShowsItsCodeAndExitsNonZero)
{
    test::expect_common_stops(kPlugin, "H.ARC", samples::make_table_arc(three_members()));
}

TEST(Pack18DeathTest, HostileTablesStopAndLeaveTheWorkFilesAlone)
{
    test::expect_damaged_tables_stop(
        kPlugin, "H.ARC", samples::make_table_arc(three_members()),
        {
            {"a file too short for the table offset", [](Bytes &a) { a.resize(3); },
             "the table offset at 0x0 lies past the end of the file"},
            {"a table offset past the end", [](Bytes &a) { samples::put_le32_at(a, 0, 0x7FFFFFF0); },
             "the table at 0x7FFFFFF0 begins past the end of the file"},
            {"a table offset at the very end", [](Bytes &a) { samples::put_le32_at(a, 0, uint32_t(a.size())); },
             "the entry count at table offset 0x0 lies past the end of the table"},
            {"a count far beyond the table", [](Bytes &a) { samples::put_le32_at(a, kTable, 0xFFFFFFFF); },
             "the entry count 4294967295 describes a table longer than the file"},
            {"a count one entry too many", [](Bytes &a) { samples::put_le32_at(a, kTable, 4); },
             "the entry count 4 describes a table longer than the file"},
            {"an offset past the end", [](Bytes &a) { samples::put_le32_at(a, kTable + 0x26, 0x7FFFFFF0); },
             "entry 1 .0x3 bytes at 0x7FFFFFF0. reaches past the end of the file"},
            {"a member over the first word", [](Bytes &a) { samples::put_le32_at(a, kTable + 0x26, 2); },
             "entry 1 overlaps the header at the start of the file"},
            {"a name without its NUL before the end of the table",
             [](Bytes &a) {
                 samples::put_le32_at(a, kTable, 1);
                 a.resize(kTable + 0x10);
                 a.resize(kTable + 0x10 + 21, 'n');
             },
             "the name of entry 0 does not end within the table and 2047 characters"},
        });
}
