// The PS2 HED/DAT plug-in, loaded and called the way the host calls it.
#include "samples/ps2_pairs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::Member;
using quarry::test::PairFixture;

namespace {

const char kPlugin[] = "pack09";

// Entry 1 is not in use.
std::vector<Member> four_members()
{
    return {{"dmap", samples::pattern_bytes(16, 1)},
            {"unused/with a name of thirty-two", samples::pattern_bytes(10, 2)},
            {"my dir/a b.bin", samples::pattern_bytes(3000, 3)},
            {"data/b.bin", {}}};
}
const std::vector<uint32_t> kUse = {1, 0, 0x80000000, 7};

PairFixture hed(const samples::FilePair &pair) { return PairFixture(kPlugin, "A.DAT", pair.big, "A.HED", pair.table); }

} // namespace

TEST(Pack09, ExtractLbaNumbersTheEntriesInUse)
{
    // The unused entry takes no number and its unterminated name is not read;
    // the next entry keeps its own table position. 12 bytes after the last
    // whole entry are ignored.
    samples::FilePair pair = samples::make_hed_dat(four_members(), kUse);
    pair.table.resize(pair.table.size() + 12, 0xEE);
    PairFixture f = hed(pair);
    f.extract();
    EXPECT_EQ(test::read_text(f.lbaList()), "00000000|00000010|00000000|0000-dmap\r\n"
                                            "00001000|00000BB8|00000058|0001-my_dir\\a_b.bin\r\n"
                                            "00002000|00000000|00000084|0002-data\\b.bin\r\n");
    EXPECT_EQ(test::record_positions(f.recordFile()), (std::vector<uint32_t>{0, 0x1000, 0x2000}));
    EXPECT_EQ(samples::read_file(f.tableFile()), f.table); // never written

    // A table shorter than one entry lists nothing.
    Bytes head(12, 0);
    std::copy_n("dmap", 4, head.begin() + 8);
    PairFixture g = hed({{}, head});
    g.extract();
    EXPECT_EQ(test::read_text(g.lbaList()), "");
    EXPECT_EQ(samples::read_file(g.recordFile()).size(), 0u);
}

TEST(Pack09DeathTest, ATableWithoutDmapIsRefused)
{
    const Bytes good = samples::make_hed_dat(four_members(), kUse).table;
    Bytes dmaq = good;
    dmaq[11] = 'q';
    for (const Bytes &table : {dmaq, Bytes(good.begin(), good.begin() + 11), Bytes{}})
        test::expect_extract_stops(PairFixture(kPlugin, "A.DAT", {}, "A.HED", table),
                                   "Code 101a - invalid file header .*/tables/A.HED\n");
}

TEST(Pack09DeathTest, ANameThatFillsItsFieldStops)
{
    test::expect_damaged_table_files_stop(kPlugin, "A.HED", samples::make_hed_dat(four_members(), kUse).table, {
        {"an entry in use whose name has no NUL", [](Bytes &t) { samples::put_le32_at(t, 44 + 40, 1); },
         "the name at 0x34 has no NUL within 32 bytes"},
    });
}
