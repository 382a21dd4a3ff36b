// quarry-cli end to end: arguments, exit statuses, and a whole unpack and
// repack of a PAK archive.
#include "test_support.hpp"

#include "quarry/platform.h"

#include <gtest/gtest.h>

using quarry::samples::Bytes;
using quarry::test::CliRun;
using quarry::test::quote;
using quarry::test::run_cli;
using quarry::test::ScratchDir;

TEST(Cli, UnpackThenRepackRebuildsTheArchive)
{
    ScratchDir dir;
    std::vector<quarry::samples::Member> members = {{"a b.bin", quarry::samples::pattern_bytes(3000, 1)},
                                                    {"DATA\\c.bin", quarry::samples::pattern_bytes(10, 2)}};
    quarry::samples::write_file(dir / "X.PAK", quarry::samples::make_pak(members));
    const std::string big = quote((dir / "X.PAK").string());

    CliRun unpack = run_cli(dir, "unpack --plugin pack06 --big " + big);
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    EXPECT_EQ(unpack.err, "Extracting LBA done\nExtracting FILES done !\n"); // not a terminal: no progress bar
    EXPECT_EQ(quarry::samples::read_file(dir / "@X.PAK/a_b.bin"), members[0].data);

    members[1].data = quarry::samples::pattern_bytes(9000, 3);
    quarry::samples::write_file(dir / "@X.PAK/DATA/c.bin", members[1].data);
    CliRun repack = run_cli(dir, "repack --plugin pack06.qzv --big " + big);
    ASSERT_EQ(repack.status, 0) << repack.err;
    EXPECT_EQ(repack.err, "Rebuilding FILES done\nRebuilding LBA done\n");
    auto rebuilt = quarry::samples::parse_pak(quarry::samples::read_file(dir / "NEW-X.PAK"));
    ASSERT_EQ(rebuilt.size(), 2u);
    EXPECT_EQ(rebuilt[0].data, members[0].data);
    EXPECT_EQ(rebuilt[1].data, members[1].data);
}

TEST(Cli, ExitStatusesTellSuccessUsageFailureAndStop)
{
    ScratchDir dir;
    quarry::samples::write_file(dir / "X.PAK", quarry::samples::make_pak({{"m", {1, 2, 3}}}));
    quarry::samples::write_file(dir / "Y.PAK", quarry::samples::make_pak({{"m", {1, 2, 3}}}));
    const std::string big = quote((dir / "X.PAK").string());
    const std::string other = quote((dir / "Y.PAK").string());
    const std::string missing = quote((dir / "NONE.PAK").string());
    struct Case {
        std::string arguments;
        int status;
        std::string inErr;
    } cases[] = {
        {"--help", 0, ""},
        {"", 2, "no command given"},
        {"explode --plugin pack06 --big " + big, 2, "unknown command explode"},
        {"extract-lba --big " + big, 2, "needs --plugin NAME"},
        {"unpack --plugin pack06", 2, "needs --big FILE"},
        {"unpack --plugin pack99 --big " + big, 2, "no plug-in pack99.qzv"},
        {"unpack --plugin pack06 --big " + big + " --table " + big, 2, "reads no table file"},
        {"unpack --plugin pack06 --big " + missing, QZ_STOP_EXIT_STATUS, "Code 101 - Error Opening "},
        {"unpack --isolate --plugin pack06 --big " + missing, QZ_STOP_EXIT_STATUS, "Code 101 - Error Opening "},
        {"unpack --isolate --plugin pack06 --big " + other, 0, "Extracting FILES done !"},
        {"rebuild-lba --plugin pack06 --big " + big, QZ_STOP_EXIT_STATUS, "Code 401 - Error Opening "},
        {"extract-files --plugin pack06 --big " + big, 1, "Code 2201 - Error Opening "},
    };
    for (const Case &c : cases) {
        CliRun r = run_cli(dir, c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.err;
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << c.arguments << "\n" << r.err;
    }
    EXPECT_NE(run_cli(dir, "--help").out.find("usage: quarry-cli"), std::string::npos);
}

TEST(Cli, PluginsListsValidAndInvalidFiles)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "plugins");
    std::filesystem::copy_file(quarry::test::plugin_path("pack06"), dir / "plugins/pack06.qzv");
    std::filesystem::copy_file(quarry::test::plugin_path("pack12"), dir / "plugins/pack12.qzv");
    std::filesystem::copy_file(std::string(QUARRY_TEST_FAKE_DIR) + "/fake.qzv", dir / "plugins/fake.qzv");
    std::filesystem::copy_file(std::string(QUARRY_TEST_FAKE_DIR) + "/othername.qzv", dir / "plugins/other.qzv");
    CliRun r = run_cli(dir, "--plugins " + quote((dir / "plugins").string()) + " plugins");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Plugins Loaded: 3"), std::string::npos) << r.out;
    // The folder each came from, and whether each offers the keep-places repack, and how.
    EXPECT_NE(r.out.find("pack06.qzv   given     openMode 1  paddingUnit 2048 keepPlaces yes     PSP Pursuit Force 4 *.PAK"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("pack12.qzv   given     openMode 2  paddingUnit 128  keepPlaces in-slot PS2_SSX_On_Tour"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("fake.qzv     given     openMode 1  paddingUnit 2048 keepPlaces no "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("other.qzv    given     invalid: Code 0013 - Error The data is invalid."), std::string::npos)
        << r.out;
}

// Without --plugins the user's folder and QUARRY_PLUGIN_PATH join the folder
// beside the program; a file of the same name replaces the earlier one, and
// the listing and the operations take the replacing file.
TEST(Cli, PluginsFromTheUsersFolderReplaceThoseBesideTheProgram)
{
#ifdef _WIN32
    GTEST_SKIP() << "the user's folder on Windows lies in LOCALAPPDATA";
#endif
    ScratchDir dir;
    const std::filesystem::path user = dir / "data/quarry/plugins", extra = dir / "extra";
    std::filesystem::create_directories(user);
    std::filesystem::create_directories(extra);
    // A plug-in that claims the name pack06.qzv but is another one.
    std::filesystem::copy_file(std::string(QUARRY_TEST_FAKE_DIR) + "/fake.qzv", user / "pack06.qzv");
    std::filesystem::copy_file(quarry::test::plugin_path("pack06"), extra / "mine.qzv");
    quarry::test::set_environment("XDG_DATA_HOME", (dir / "data").string());
    quarry::test::set_environment("QUARRY_PLUGIN_PATH", extra.string());
    CliRun r = run_cli(dir, "plugins");
    CliRun missing = run_cli(dir, "unpack --plugin nothing --big " + quote((dir / "X.PAK").string()));
    quarry::test::unset_environment("XDG_DATA_HOME");
    quarry::test::unset_environment("QUARRY_PLUGIN_PATH");
    ASSERT_EQ(r.status, 0) << r.err;

    auto line_of = [&](const std::string &start) {
        const std::size_t at = r.out.find("\n" + start);
        return at == std::string::npos ? std::string() : r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
    };
    EXPECT_EQ(line_of("pack06.qzv").rfind("pack06.qzv   user      openMode ", 0), 0u) << r.out;
    EXPECT_EQ(line_of("pack06.qzv").find("Pursuit Force"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("replaces the program one in " + std::string(QUARRY_TEST_BIN_DIR) + "/Quarry-Plugins\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(line_of("mine.qzv"), "mine.qzv     variable  openMode 1  paddingUnit 2048 keepPlaces yes     PSP Pursuit Force 4 *.PAK");
    EXPECT_EQ(line_of("pack05.qzv").rfind("pack05.qzv   program   openMode ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("folder user      " + user.string() + " (1 plug-in file)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("folder variable  " + extra.string() + " (1 plug-in file)"), std::string::npos) << r.out;

    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no plug-in nothing.qzv in " + std::string(QUARRY_TEST_BIN_DIR) + "/Quarry-Plugins"),
              std::string::npos)
        << missing.err;
    EXPECT_NE(missing.err.find(user.string() + ", " + extra.string()), std::string::npos) << missing.err;
}

TEST(CliRelinker, ShowPrintsTheRowsAsTheTableShowsThem)
{
    ScratchDir dir;
    quarry::test::write_text(dir / "L.TXT", "00000010|00000800|00000044|00000002|DATA\\A.BIN\r\n"
                                            "00000020|00001000|FFFFFFFF|00000000|B\r\n");
    CliRun r = run_cli(dir, "show " + quote((dir / "L.TXT").string()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Number  DecStartLba  DecFileSize  FileName    LbaPos  FileID  Type  HexStartLba  HexFileSize\n"
                     "0000    0000000016   0000002048   DATA\\A.BIN  68      2       BIN   00000010     00000800\n"
                     "0001    0000000032   0000004096   B           -1      0             00000020     00001000\n");
    EXPECT_EQ(r.err, " done ! =>  L.TXT\n");
}

TEST(CliRelinker, RelinkPointsRowsAtAnotherRowsDataAndKeepsTheOldList)
{
    ScratchDir dir;
    const std::string list = "00000010|00000800|00000044|A\r\n"
                             "00000020|00001000|00000054|B\r\n"
                             "00000030|00000400|00000064|C\r\n"
                             "00000040|00000000|00000074|EMPTY\r\n";
    quarry::test::write_text(dir / "L.TXT", list);
    const std::string path = quote((dir / "L.TXT").string());

    CliRun r = run_cli(dir, "relink " + path + " --from 1 --to 0,0002");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, " done ! =>  L.TXT\n done ! => check box files relinked\n done ! =>  L.TXT\n");
    EXPECT_EQ(quarry::test::read_text(dir / "L.TXT"), "00000020|00001000|00000044|A\r\n"
                                                      "00000020|00001000|00000054|B\r\n"
                                                      "00000020|00001000|00000064|C\r\n"
                                                      "00000040|00000000|00000074|EMPTY\r\n");
    EXPECT_EQ(quarry::test::read_text(dir / "bak-L.TXT"), list);

    struct Case {
        std::string arguments;
        int status;
        std::string inErr;
    } cases[] = {
        {"relink " + path + " --from 7 --to 0", 2, "no row numbered 7 in "},
        {"relink " + path + " --from 0 --to 1,9", 2, "no row numbered 9 in "},
        {"relink " + path + " --from x --to 1", 2, "relink needs --from NUMBER"},
        {"relink " + path + " --from 1 --to 1,,2", 2, "relink needs --to NUMBER[,NUMBER...]"},
        {"relink " + path + " --from 1", 2, "relink needs --to NUMBER[,NUMBER...]"},
        {"relink --from 1 --to 2", 2, "relink needs a LIST file"},
        {"show " + path + " --from 1", 2, "show takes no --from or --to"},
        {"relink " + path + " --from 3 --to 0", 1, " error ! => Please select ROW line text and click Select "},
        {"show " + quote((dir / "NONE.TXT").string()), 1, "Code 2201 - Error Opening "},
        {"show " + quote((dir / "cli.out").string()), 1, " error ! => "},
    };
    const std::string before = quarry::test::read_text(dir / "L.TXT");
    for (const Case &c : cases) {
        CliRun failed = run_cli(dir, c.arguments);
        EXPECT_EQ(failed.status, c.status) << c.arguments << "\n" << failed.err;
        EXPECT_NE(failed.err.find(c.inErr), std::string::npos) << c.arguments << "\n" << failed.err;
        EXPECT_EQ(quarry::test::read_text(dir / "L.TXT"), before) << c.arguments;
    }
}
