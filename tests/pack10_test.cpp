// The PS2 DIR/WAD plug-in, loaded and called the way the host calls it.
#include "samples/ps2_pairs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::Member;
using quarry::test::PairFixture;

namespace {

// Plug-in name handed to every fixture and stop helper in this file.
const char kPlugin[] = "pack10";

// Sizes 10 (0xA) and 3000 (0xBB8), which appear in the expected list.
std::vector<Member> two_members() { return {{"", samples::pattern_bytes(10, 1)}, {"", samples::pattern_bytes(3000, 2)}}; }

// The WAD defaults to 0x2000 pattern bytes, independent of the table, so every case has the same
// WAD.
PairFixture dir_wad(const Bytes &table, const Bytes &big = samples::pattern_bytes(0x2000, 3))
{
    return PairFixture(kPlugin, "A.WAD", big, "A.DIR", table);
}

} // namespace

TEST(Pack10, ExtractLbaNumbersTheEntriesOfAnyFile)
{
    PairFixture f = dir_wad(samples::make_dir_wad(two_members()).table);
    f.extract();
    // Entries are twelve bytes from table offset 16 (0x10, 0x1C). Names are always fileNNNN.dat
    // because the table carries none.
    EXPECT_EQ(test::read_text(f.lbaList()), "00000000|0000000A|00000010|file0000.dat\r\n"
                                            "00000800|00000BB8|0000001C|file0001.dat\r\n");
    EXPECT_EQ(test::record_positions(f.recordFile()), (std::vector<uint32_t>{0, 0x800}));
    EXPECT_EQ(samples::read_file(f.tableFile()), f.table); // never written

    // No signature: any bytes after a count are a table. A count of 0 lists nothing.
    struct Case {
        Bytes table;
        std::string list;
    } cases[] = {
        {{1, 0, 0, 0, 'n', 'o', 't', ' ', 'a', ' ', 'D', 'I', 'R', '!', '!', '!', 0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0,
          0xFF, 0xFF, 0xFF, 0xFF},
         "11223344|00000005|00000010|file0000.dat\r\n"},
        {{0, 0, 0, 0}, ""},
        {{0, 0, 0, 0, 'x', 'y'}, ""},
    };
    for (const Case &c : cases) {
        PairFixture g = dir_wad(c.table);
        g.extract();
        EXPECT_EQ(test::read_text(g.lbaList()), c.list);
        // Twelve record bytes per listed entry, none for an empty list.
        EXPECT_EQ(samples::read_file(g.recordFile()).size(), c.list.empty() ? 0u : 12u);
    }
}

TEST(Pack10DeathTest, CountsBeyondTheFileStopAndLeaveTheWorkFilesAlone)
{
    // The count word at 0 must fit, and the 16-byte header plus twelve bytes per entry must lie
    // within the file. Ten bytes holding a count of 2 fail that check.
    test::expect_damaged_table_files_stop(kPlugin, "A.DIR", samples::make_dir_wad(two_members()).table, {
        {"a file too short for the count", [](Bytes &t) { t.resize(3); },
         "the entry count at 0x0 lies past the end of the file"},
        {"a count far beyond the file", [](Bytes &t) { samples::put_le32_at(t, 0, 0xFFFFFFFF); },
         "the entry count 4294967295 describes a table longer than the file"},
        {"a last entry one byte short", [](Bytes &t) { t.pop_back(); },
         "the entry count 2 describes a table longer than the file"},
        {"a header shorter than 16 bytes", [](Bytes &t) { t.resize(10); },
         "the entry count 2 describes a table longer than the file"},
    });
}
