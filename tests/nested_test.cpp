// Archives inside archives: a disc image made by genisoimage holds an AFS
// that holds a PAK. unpack --nested opens all three levels, repack --nested
// rebuilds the edited ones from the innermost out, and the result reads back
// through bsdtar and the plug-ins; the bad cases refuse or name what they skip.
#include "test_support.hpp"

#include "samples/afs.hpp"
#include "samples/iso.hpp"

#include "quarry/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace quarry::samples;
using quarry::test::CliRun;
using quarry::test::quote;
using quarry::test::run_cli;
using quarry::test::ScratchDir;

namespace {

// GAME.ISO (a PS2 CD image): README.TXT and DATA/X.AFS, whose members are
// Y.PAK (holding EN.TXT and B.BIN) and Z.BIN.
struct Game {
    ScratchDir dir;
    std::vector<Member> pakMembers = {{"EN.TXT", pattern_bytes(5000, 1)}, {"B.BIN", pattern_bytes(3000, 2)}};
    Bytes pak, afs, image;

    // `z`: Z.BIN's bytes; `damage`: what is done to the AFS after it is made.
    explicit Game(const Bytes &z = pattern_bytes(700, 3), const std::function<void(Bytes &afs)> &damage = {})
    {
        pak = make_pak(pakMembers);
        afs = make_ps2_afs({{"Y.PAK", pak}, {"Z.BIN", z}}, true);
        if (damage)
            damage(afs);
        ScratchDir work;
        fs::create_directories(work / "tree/DATA");
        write_file(work / "tree/DATA/X.AFS", afs);
        write_file(work / "tree/README.TXT", pattern_bytes(100, 4));
        run_genisoimage(work / "tree", dir / "GAME.ISO");
        image = read_file(dir / "GAME.ISO");
        mark_ps2_cd(image);
        write_file(dir / "GAME.ISO", image);
    }
    fs::path inner(const std::string &path) const { return dir / ("@GAME.ISO/DATA/" + path); }
    CliRun run(const std::string &arguments) const { return run_cli(dir, arguments + " --big GAME.ISO"); }
};

} // namespace

TEST(Nested, AnEditInTheInnermostFolderReadsBackThroughAllThreeLevels)
{
    Game g;
    CliRun unpack = g.run("unpack --nested");
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    EXPECT_NE(unpack.err.find("@GAME.ISO/DATA/X.AFS: unpacked with pack16.qzv into @X.AFS\n"), std::string::npos)
        << unpack.err;
    EXPECT_NE(unpack.err.find("@GAME.ISO/DATA/@X.AFS/Y.PAK: unpacked with pack06.qzv into @Y.PAK\n"), std::string::npos)
        << unpack.err;
    ASSERT_EQ(read_file(g.inner("@X.AFS/@Y.PAK/EN.TXT")), g.pakMembers[0].data);

    const Bytes edited = pattern_bytes(9000, 7);
    write_file(g.inner("@X.AFS/@Y.PAK/EN.TXT"), edited);
    CliRun repack = g.run("repack --nested");
    ASSERT_EQ(repack.status, 0) << repack.err;
    EXPECT_NE(repack.err.find("Plan: repack 3 archive(s), innermost first:\n"
                              "  @GAME.ISO/DATA/@X.AFS/Y.PAK (pack06.qzv): 1 member file(s) changed\n"
                              "  @GAME.ISO/DATA/X.AFS (pack16.qzv): rebuilt inner archive @GAME.ISO/DATA/@X.AFS/Y.PAK\n"
                              "  GAME.ISO (pack01.qzv): rebuilt inner archive @GAME.ISO/DATA/X.AFS\n"),
              std::string::npos)
        << repack.err;

    // The originals and the member folders are as they were.
    EXPECT_EQ(read_file(g.dir / "GAME.ISO"), g.image);
    EXPECT_EQ(read_file(g.inner("X.AFS")), g.afs);
    EXPECT_EQ(read_file(g.inner("@X.AFS/Y.PAK")), g.pak);

    // Back through the three levels: bsdtar for the image, the plug-ins for the rest.
    const fs::path out = g.dir / "out";
    fs::create_directory(out);
    ASSERT_EQ(std::system(("bsdtar -xf " + quote((g.dir / "NEW-GAME.ISO").string()) + " -C " + quote(out.string())).c_str()), 0);
    EXPECT_EQ(read_file(out / "README.TXT"), pattern_bytes(100, 4));
    ScratchDir back;
    write_file(back / "X.AFS", read_file(out / "DATA/X.AFS"));
    CliRun afs = run_cli(back, "unpack --plugin pack16 --big X.AFS");
    ASSERT_EQ(afs.status, 0) << afs.err;
    EXPECT_EQ(read_file(back / "@X.AFS/Z.BIN"), pattern_bytes(700, 3));
    const std::vector<Member> pak = parse_pak(read_file(back / "@X.AFS/Y.PAK"));
    ASSERT_EQ(pak.size(), 2u);
    EXPECT_EQ(pak[0].data, edited);
    EXPECT_EQ(pak[1].data, g.pakMembers[1].data);

    // A second run without further edits repacks the same, from the same originals.
    CliRun again = g.run("repack --nested");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(out / "DATA/X.AFS"), [&] {
        fs::remove_all(out);
        fs::create_directory(out);
        std::system(("bsdtar -xf " + quote((g.dir / "NEW-GAME.ISO").string()) + " -C " + quote(out.string())).c_str());
        return read_file(out / "DATA/X.AFS");
    }());
}

TEST(Nested, OnlyChangedArchivesAreRepackedAndAnUntouchedTreeNone)
{
    Game g;
    ASSERT_EQ(g.run("unpack --nested").status, 0);
    CliRun none = g.run("repack --nested");
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.err.find("Nothing to repack"), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(g.dir / "NEW-GAME.ISO"));

    write_file(g.inner("@X.AFS/Z.BIN"), pattern_bytes(800, 9)); // the AFS level only
    CliRun repack = g.run("repack --nested");
    ASSERT_EQ(repack.status, 0) << repack.err;
    EXPECT_NE(repack.err.find("Plan: repack 2 archive(s)"), std::string::npos) << repack.err;
    EXPECT_EQ(repack.err.find("Y.PAK (pack06.qzv)"), std::string::npos) << repack.err;
    EXPECT_FALSE(fs::exists(g.inner("@X.AFS/NEW-Y.PAK")));
}

TEST(Nested, AFolderEditedAtTwoLevelsAtOnceIsRefusedNamingBoth)
{
    Game g;
    ASSERT_EQ(g.run("unpack --nested").status, 0);
    write_file(g.inner("@X.AFS/@Y.PAK/EN.TXT"), pattern_bytes(10, 5)); // inside Y.PAK ...
    write_file(g.inner("@X.AFS/Y.PAK"), make_pak({{"EN.TXT", pattern_bytes(20, 6)}})); // ... and Y.PAK replaced
    CliRun repack = g.run("repack --nested");
    EXPECT_EQ(repack.status, 1);
    EXPECT_NE(repack.err.find("@GAME.ISO/DATA/@X.AFS/Y.PAK was replaced as a file, and "
                              "@GAME.ISO/DATA/@X.AFS/@Y.PAK/EN.TXT inside its member folder changed too"),
              std::string::npos)
        << repack.err;
    EXPECT_FALSE(fs::exists(g.dir / "NEW-GAME.ISO"));
    EXPECT_FALSE(fs::exists(g.inner("@X.AFS/NEW-Y.PAK")));

    // The replaced file alone is an edit of the AFS level: it goes in as it is.
    Game h;
    ASSERT_EQ(h.run("unpack --nested").status, 0);
    const Bytes replaced = make_pak({{"EN.TXT", pattern_bytes(20, 6)}});
    write_file(h.inner("@X.AFS/Y.PAK"), replaced);
    CliRun alone = h.run("repack --nested");
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_NE(alone.err.find("Plan: repack 2 archive(s), innermost first:\n"
                             "  @GAME.ISO/DATA/X.AFS (pack16.qzv): 1 member file(s) changed\n"),
              std::string::npos)
        << alone.err;
    const Bytes rebuiltAfs = read_file(h.inner("NEW-X.AFS"));
    const std::string text(rebuiltAfs.begin(), rebuiltAfs.end());
    EXPECT_NE(text.find(std::string(replaced.begin(), replaced.end())), std::string::npos);
}

TEST(Nested, MembersThatCannotBeUnpackedAreNamedAndTheOuterUnpackSucceeds)
{
    // An AFS (signed) whose entry count runs far past its end.
    Bytes damagedAfs = make_ps2_afs({{"IN.BIN", pattern_bytes(100, 8)}}, false);
    put_le32_at(damagedAfs, 4, 0x00FFFFFF);
    // A PAK whose 40,000 entries all list the same 100 KB after its table: 4 GB from 740 KB.
    constexpr uint32_t kPool = 140 + 16 * 40000, kData = 100000;
    Bytes bomb(kPool + kData, 0);
    put_le32_at(bomb, 4, 40000);
    for (uint32_t i = 0; i < 40000; ++i) {
        put_le32_at(bomb, 140 + 16 * i, kPool);
        put_le32_at(bomb, 140 + 16 * i + 4, kData);
    }
    bomb[kPool] = 'A'; // every entry's name
    struct Case {
        const char *what;
        Bytes z;
        std::function<void(Bytes &)> damage;
        std::string member, named;
    } cases[] = {
        {"a damaged inner archive", damagedAfs, {}, "Z.BIN",
         "@GAME.ISO/DATA/@X.AFS/Z.BIN: not unpacked with pack16.qzv: Code 109 - damaged table in "},
        {"an archive that contains itself", pattern_bytes(700, 3),
         [](Bytes &afs) {
             // The second entry covers the whole AFS (which then has no name directory).
             put_le32_at(afs, 16, 0);
             put_le32_at(afs, 20, static_cast<uint32_t>(afs.size()));
         },
         "FILE0001.adx",
         "@GAME.ISO/DATA/@X.AFS/FILE0001.adx: not unpacked: it holds the same bytes as @GAME.ISO/DATA/X.AFS, "
         "which contains it"},
        {"a table that lists the same bytes again and again", bomb, {}, "Z.BIN",
         "@GAME.ISO/DATA/@X.AFS/Z.BIN: not unpacked with pack06.qzv: Its members would take 4000000000 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Game g(c.z, c.damage);
        CliRun unpack = g.run("unpack --nested");
        EXPECT_EQ(unpack.status, 0) << unpack.err;
        EXPECT_NE(unpack.err.find(c.named), std::string::npos) << unpack.err;
        EXPECT_TRUE(fs::exists(g.inner("@X.AFS/" + c.member)));
        EXPECT_FALSE(fs::exists(g.inner("@X.AFS/@" + c.member)));
        EXPECT_FALSE(fs::exists(g.inner("@X.AFS/" + c.member + "-LBA.TXT")));
    }
}
