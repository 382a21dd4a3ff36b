// Archives whose names come near the 255-byte limit of one file name: every
// work file whose own name is legal is written, although its temporary name
// (the final name + ".quarry-tmp") would pass the limit.
#include "samples/samples.hpp"
#include "samples/zdir.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace quarry;
using quarry::samples::Bytes;
namespace fs = std::filesystem;

TEST(LongArchiveNames, ThePluginWritesItsListsWhenOnlyTheirTemporaryNamesAreTooLong)
{
    // "<name>-LBA.TXT" has 248 bytes, its temporary name 259; the relink list
    // has exactly 255.
    const std::string name = std::string(236, 'L') + ".PAK";
    std::vector<samples::Member> members = {{"one.bin", samples::pattern_bytes(3000, 1)},
                                            {"two.bin", samples::pattern_bytes(100, 2)}};
    test::ScratchDir dir;
    members[1].data = samples::pattern_bytes(5000, 3);
    const test::Repacked r = test::unpack_edit_repack(dir, "pack06", name, samples::make_pak(members), {members[1]});
    ASSERT_FALSE(r.rebuilt.empty());
    EXPECT_NE(r.rebuiltList.find("two.bin"), std::string::npos);
    for (const auto &entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".quarry-tmp") << entry.path();
}

TEST(LongArchiveNames, TheKeepPlacesRepackGivesEveryPartFileItsOwnTemporaryFile)
{
    // "NEW-<part>" has 249 bytes, its temporary name 260: both rebuilt parts
    // are open at the same time.
    const std::string stem = std::string(236, 'Z') + "DATA";
    const std::string part0 = stem + "0.BIN", part1 = stem + "1.BIN";
    const samples::ZdirSet set = samples::make_zdir(
        {{0, samples::pattern_bytes(5000, 1)}, {0, samples::pattern_bytes(100, 2)}, {1, samples::pattern_bytes(3000, 3)}},
        2);
    test::ScratchDir dir;
    samples::write_file(dir / part0, set.parts[0]);
    samples::write_file(dir / part1, set.parts[1]);
    samples::write_file(dir / "ZDIR.BIN", set.directory);
    const std::string args =
        " --plugin pack02 --big " + test::quote((dir / part0).string()) + " --table " + test::quote((dir / "ZDIR.BIN").string());
    test::CliRun run = test::run_cli(dir, "unpack" + args);
    ASSERT_EQ(run.status, 0) << run.err;
    run = test::run_cli(dir, "repack --keep-places" + args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // Nothing changed: each rebuilt part is a copy of its own old part.
    EXPECT_EQ(samples::read_file(dir / ("NEW-" + part0)), set.parts[0]);
    EXPECT_EQ(samples::read_file(dir / ("NEW-" + part1)), set.parts[1]);
    for (const auto &entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".quarry-tmp") << entry.path();
}
