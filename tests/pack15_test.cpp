// The PSP TBL.BIN/DAT.BIN plug-in, loaded and called the way the host calls it.
#include "samples/tbl.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::Member;
using quarry::test::PairFixture;

namespace {

const char kPlugin[] = "pack15";

PairFixture tbl(const samples::FilePair &pair)
{
    return PairFixture(kPlugin, "ADAT.BIN", pair.big, "ATBL.BIN", pair.table);
}

std::vector<Member> members(std::size_t count)
{
    std::vector<Member> m;
    for (std::size_t i = 0; i < count; ++i)
        m.push_back({"", samples::pattern_bytes(i % 3 == 0 ? 0 : 100 + i, static_cast<uint32_t>(i))});
    return m;
}

} // namespace

TEST(Pack15, EmptySlotsTakeNoNumberButKeepTheirPlace)
{
    // Slots 0 and 2 filled, slot 1 empty: the second member's entry is at 148 + 16.
    PairFixture f = tbl(samples::make_tbl_dat({{"", samples::pattern_bytes(10, 1)}, {"", samples::pattern_bytes(3000, 2)}},
                                              {1}));
    f.extract();
    EXPECT_EQ(test::read_text(f.lbaList()), "00000800|0000000A|00000094|file0000.DAT\r\n"
                                            "00001000|00000BB8|000000A4|file0001.DAT\r\n");
    EXPECT_EQ(test::record_positions(f.recordFile()), (std::vector<uint32_t>{0x800, 0x1000}));
    EXPECT_EQ(samples::read_file(f.tableFile()), f.table); // never written
}

TEST(Pack15, TheMemberNumberChoosesTheExtension)
{
    // 2333 members, an empty slot before member 649 moves it one slot on.
    PairFixture f = tbl(samples::make_tbl_dat(members(2333), {649}));
    f.extract();
    const std::vector<ListLine> lines = test::read_list(f.lbaList());
    ASSERT_EQ(lines.size(), 2333u);
    struct Case {
        std::size_t n;
        const char *name;
        uint32_t slot;
    } cases[] = {{0, "file0000.DAT", 0},     {648, "file0648.DAT", 648},   {649, "file0649.VAG", 650},
                 {736, "file0736.VAG", 737}, {737, "file0737.DAT", 738},   {2326, "file2326.DAT", 2327},
                 {2327, "file2327.PMF", 2328}, {2331, "file2331.PMF", 2332}, {2332, "file2332.DAT", 2333}};
    for (const Case &c : cases) {
        EXPECT_EQ(lines[c.n].name, c.name) << c.n;
        EXPECT_EQ(lines[c.n].position, 148 + 8 * c.slot) << c.n;
    }
}

TEST(Pack15, TheSlotsRunToTheEndOfTheFile)
{
    const Bytes one = samples::make_tbl_dat({{"", samples::pattern_bytes(10, 1)}}).table; // 156 bytes
    ASSERT_EQ(one.size(), 156u);
    struct Case {
        const char *what;
        std::size_t length; // the table cut or padded to this length
        std::string list;
    } cases[] = {
        {"a table of 156 bytes holds one slot", 156, "00000800|0000000A|00000094|file0000.DAT\r\n"},
        {"an incomplete last slot is no slot", 163, "00000800|0000000A|00000094|file0000.DAT\r\n"},
        {"a table of the header alone lists nothing", 148, ""},
        {"nor does one whose only slot is incomplete", 155, ""},
    };
    for (const Case &c : cases) {
        Bytes table = one;
        table.resize(c.length, 0x77);
        PairFixture f = tbl({samples::pattern_bytes(0x1000, 3), table});
        f.extract();
        EXPECT_EQ(test::read_text(f.lbaList()), c.list) << c.what;
    }
}

TEST(Pack15DeathTest, ATableWithoutGvfIsRefused)
{
    const samples::FilePair good = samples::make_tbl_dat(members(3), {1});
    for (Bytes table : {good.table, Bytes{'G', 'V', 'F'}, Bytes{}}) {
        if (table.size() > 4)
            table[3] = '1'; // "GVF1"
        test::expect_extract_stops(PairFixture(kPlugin, "ADAT.BIN", good.big, "ATBL.BIN", table),
                                   "Code 101a - invalid file header .*/tables/ATBL.BIN\n");
    }
}

TEST(Pack15DeathTest, ATableShorterThanItsHeaderStops)
{
    test::expect_damaged_table_files_stop(kPlugin, "ATBL.BIN", samples::make_tbl_dat(members(3)).table, {
        {"the signature alone", [](Bytes &t) { t.resize(4); }, "the file ends inside its 148-byte header"},
        {"one byte short of the header", [](Bytes &t) { t.resize(147); }, "the file ends inside its 148-byte header"},
    });
}

