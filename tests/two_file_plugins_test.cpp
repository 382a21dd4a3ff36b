// What the plug-ins of two-file formats share: their small exports, and the
// stops of Extract LBA and of the two-file table patch that every one of them
// uses. One row per plug-in.
#include "samples/ps2_pairs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::samples::Bytes;

namespace {

struct TwoFilePlugin {
    const char *plugin;
    // Each filter joins a description and pattern with the catch-all "All files (*.*)" pair, every
    // part ending in "\x01".
    std::string bigFilter, tableFilter; // the description and pattern of OnOpen1 and OnOpen2
    const char *description;
    int32_t paddingUnit;
    const char *tableName;
    Bytes table; // one the plug-in reads without complaint
};

std::string filter(const char *description, const char *pattern)
{
    // For example, filter("DAT File(*.DAT)", "*.DAT") gives "DAT File(*.DAT)\x01*.DAT\x01All files
    // (*.*)\x01*.*\x01".
    return std::string(description) + "\x01" + pattern + "\x01" + "All files (*.*)\x01*.*\x01";
}

std::vector<TwoFilePlugin> plugins()
{
    const std::vector<samples::Member> members = {{"\\A", samples::pattern_bytes(10, 1)},
                                                  {"\\B", samples::pattern_bytes(3000, 2)}};
    // pack09's table is built from the same two members with the first renamed "dmap". The
    // round-trip case below also starts with a "dmap" member.
    std::vector<samples::Member> hedDat = members;
    hedDat[0].name = "dmap";
    return {
        {"pack09", filter("DAT File(*.DAT)", "*.DAT"), filter("HED File(*.HED)", "*.HED"), "PS2 CONAN *.HED|*.DAT",
         2048, "A.HED", samples::make_hed_dat(hedDat).table},
        {"pack10", filter("WAD File(*.WAD)", "*.WAD"), filter("DIR File(*.DIR)", "*.DIR"),
         "The Warriors ps2 *.DIR | *.WAD", 2048, "A.DIR", samples::make_dir_wad(members).table},
        {"pack13", filter("WAD File(*.WAD)", "*.WAD"), filter("HED File(*.HED)", "*.HED"), "ps2 Generic *.Hed | *.Wad",
         2048, "A.HED", samples::make_hed_wad(members).table},
    };
}

} // namespace

TEST(TwoFilePlugins, DescribeThemselves)
{
    for (const TwoFilePlugin &p : plugins()) {
        // expect_exports checks the OnOpen1 filter, the description and the padding unit, 2048 for
        // all three plug-ins. OnOpen2's table filter is checked here on its own.
        test::expect_exports(p.plugin, p.bigFilter, p.description, p.paddingUnit, 2, true);
        EXPECT_EQ(test::call_text(p.plugin, "OnOpen2"), p.tableFilter) << p.plugin;
    }
}

TEST(TwoFilePluginsDeathTest, EachFailureShowsItsCodeAndExitsNonZero)
{
    for (const TwoFilePlugin &p : plugins()) {
        SCOPED_TRACE(p.plugin);
        // Runs the Extract LBA and table-patch stops common to every two-file plug-in. Each is
        // expected to exit non-zero with its own code.
        test::expect_common_pair_stops(p.plugin, p.tableName, p.table);
    }
}

TEST(TwoFilePlugins, UnpackEditAndRepackThroughTheCli)
{
    // Big file and table file in different folders; in each pair one member
    // grows by 5000 bytes and one shrinks.
    using samples::Member;
    const std::vector<Member> members = {{"\\SOUND\\GUN SHOT.VAG", samples::pattern_bytes(3000, 1)},
                                         {"\\SOUND\\STEP.VAG", samples::pattern_bytes(5000, 2)},
                                         {"\\DATA\\MAP.BIN", samples::pattern_bytes(100, 3)},
                                         {"\\DATA\\LAST.BIN", samples::pattern_bytes(2048, 4)}};
    const std::vector<Member> hedDat = {{"dmap", samples::pattern_bytes(64, 1)},
                                        {"data/a.bin", samples::pattern_bytes(5000, 2)},
                                        {"skipped", samples::pattern_bytes(100, 3)},
                                        {"sound/b c.vag", samples::pattern_bytes(3000, 4)},
                                        {"data/last.bin", samples::pattern_bytes(2048, 5)}};
    struct Case {
        const char *plugin, *bigName, *tableName;
        samples::FilePair pair;
        test::PairReader read;
        std::size_t grow, shrink; // in list order
    } cases[] = {
        {"pack09", "A.DAT", "A.HED", samples::make_hed_dat(hedDat, {1, 1, 0, 1, 1}), samples::parse_hed_dat, 2, 1},
        {"pack10", "A.WAD", "A.DIR", samples::make_dir_wad(members), samples::parse_dir_wad, 1, 0},
        {"pack13", "A.WAD", "A.HED", samples::make_hed_wad(members),
         [](const samples::FilePair &p) { return samples::parse_hed_wad(p); }, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plugin);
        // Builds the big file and its table file, then hands the reader and the two list indexes
        // to the shared round trip.
        test::expect_pair_round_trip(test::PairFixture(c.plugin, c.bigName, c.pair.big, c.tableName, c.pair.table),
                                     c.read, c.grow, c.shrink);
    }
}
