// The PSP PAK plug-in, loaded and called the way the host calls it.
#include "quarry/frame/worklist.hpp"
#include "quarry/platform.h"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::Member;
using quarry::test::ArchiveFixture;
using quarry::test::ScratchDir;

namespace {

// Plug-in name handed to every fixture and stop helper in this file.
const char kPlugin[] = "pack06";

std::vector<Member> three_members()
{
    // The space and the backslash test name cleaning. The space becomes "_" while the backslash
    // stays a folder separator. The empty third member is listed with size 0.
    return {{"first file.bin", samples::pattern_bytes(10, 1)},
            {"DATA\\SECOND.BIN", samples::pattern_bytes(3000, 2)},
            {"third", {}}};
}

// Every archive here is A.PAK, which fixes the names A.PAK-LBA.TXT, A.PAK.vrn and NEW-A.PAK.
ArchiveFixture pak(const Bytes &archive) { return ArchiveFixture(kPlugin, "A.PAK", archive); }

} // namespace

TEST(Pack06, DescribesItself)
{
    // Filter string with \x01 after each description and pattern, plus the values expect_exports
    // requires.
    test::expect_exports(kPlugin, std::string("PAK File(*.PAK)\x01*.PAK\x01"
                                     "All files (*.*)\x01*.*\x01"),
                         "PSP Pursuit Force 4 *.PAK", 2048, 1, false);
}

TEST(Pack06, ExtractLbaWritesTheListAndRecordsByteForByte)
{
    ArchiveFixture f = pak(samples::make_pak(three_members()));
    f.extract();
    // Members start at 0x800 (table and pool fit in the first 2048 bytes), each padded to 2048.
    EXPECT_EQ(test::read_text(f.dir / "A.PAK-LBA.TXT"), "00000800|0000000A|0000008C|first_file.bin\r\n"
                                                        "00001000|00000BB8|0000009C|DATA\\SECOND.BIN\r\n"
                                                        "00002000|00000000|000000AC|third\r\n");
    // The record file holds 12 bytes per member: the offset word, then the eight bytes "vornvorn".
    // Three members give 36 bytes.
    Bytes records = samples::read_file(f.dir / "A.PAK.vrn");
    ASSERT_EQ(records.size(), 36u);
    const uint32_t offsets[] = {0x800, 0x1000, 0x2000};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(samples::le32_at(records, 12 * i), offsets[i]);
        EXPECT_EQ(std::string(records.begin() + 12 * i + 4, records.begin() + 12 * i + 12), "vornvorn");
    }
    // The archive is only read.
    EXPECT_EQ(samples::read_file(f.big()), f.archive); // never written
}

// Two entries may point at one name; they are listed apart so that neither
// member's file overwrites the other's. (An archive without entries:
// table_in_archive_test.)
TEST(Pack06, EntriesMayShareAName)
{
    Bytes archive = samples::make_pak(three_members());
    // Entry i sits at 140 + 16 * i, and its name offset word is at +12. Zero makes entry 1 share
    // entry 0's name, which the list then gives a ~1 suffix before the extension.
    samples::put_le32_at(archive, 140 + 16 * 1 + 12, 0); // entry 1 takes the first name
    ArchiveFixture f = pak(archive);
    f.extract();
    std::string list = test::read_text(f.dir / "A.PAK-LBA.TXT");
    EXPECT_EQ(list, "00000800|0000000A|0000008C|first_file.bin\r\n"
                    "00001000|00000BB8|0000009C|first_file~1.bin\r\n"
                    "00002000|00000000|000000AC|third\r\n");
}

TEST(Pack06, RebuildLbaStopsAtAShortLineAndAtTheRecordCount)
{
    // Extraction writes the record file that the rebuild later counts lines against.
    ArchiveFixture f = pak(samples::make_pak(three_members()));
    f.extract(); // three records
    const std::string four = "00000001|00000002|0000008C|a\r\n00000003|00000004|0000009C|b\r\n"
                             "00000005|00000006|000000AC|c\r\n00000007|00000008|00000004|d\r\n";
    // relink is the list the rebuild reads; offsets and count are read back from entries at 140 +
    // 16 * i and from the word at 4.
    struct Case {
        std::string relink;
        std::vector<uint32_t> offsets; // of the three entries afterwards
        uint32_t count;                // the word at offset 4
    } cases[] = {
        {four, {1, 3, 5}, 3},                                           // the fourth line is beyond the records
        {"00000001|00000002|0000008C|a\r\n0000003\r\n" + four, {1, 0x1000, 0x2000}, 3}, // short line ends it
    };
    for (const Case &c : cases) {
        // Each case starts NEW-A.PAK again from the original archive, so the second case does not
        // see the first case's offsets.
        samples::write_file(f.dir / "NEW-A.PAK", f.archive);
        test::write_text(f.dir / "A.PAK-relink-LBA.TXT", c.relink);
        f.rebuild();
        Bytes rebuilt = samples::read_file(f.dir / "NEW-A.PAK");
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(samples::le32_at(rebuilt, 140 + 16 * i), c.offsets[i]) << c.relink;
        EXPECT_EQ(samples::le32_at(rebuilt, 4), c.count);
    }
}

TEST(Pack06DeathTest, EachFailureShowsItsCodeAndExitsNonZero)
{
    test::expect_common_stops(kPlugin, "A.PAK", samples::make_pak(three_members()));
}

TEST(Pack06DeathTest, HostileTablesStopWithoutWritingAHugeList)
{
    // 140 + 16 + 12 is entry 1's name offset word. Cutting the file at 140 + 48 + 5 ends it five
    // bytes into the name pool, before the first name's NUL.
    test::expect_damaged_tables_stop(
        kPlugin, "A.PAK", samples::make_pak(three_members()),
        {
            {"a file too short for the count", [](Bytes &a) { a.resize(3); },
             "the entry count at 0x4 lies past the end of the file"},
            {"a count far beyond the file", [](Bytes &a) { samples::put_le32_at(a, 4, 0xFFFFFFFF); },
             "the entry count 4294967295 describes a table longer than the file"},
            {"a name offset past the end", [](Bytes &a) { samples::put_le32_at(a, 140 + 16 + 12, 0x7FFFFFF0); },
             "the name of entry 1 does not end"},
            {"a name without its NUL", [](Bytes &a) { a.resize(140 + 16 * 3 + 5); },
             "the name of entry 0 does not end"},
        });
}
