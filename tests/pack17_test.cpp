// The PS2 VAG sound bank plug-in, loaded and called the way the host calls it.
#include "quarry/platform.h"
#include "samples/sound.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::Member;
using quarry::test::ArchiveFixture;

namespace {

const char kPlugin[] = "pack17";

// Members at 0x800, 0x1000 and 0x1800 (the empty one takes no room).
std::vector<Member> three_members()
{
    return {{"", samples::pattern_bytes(10, 1)}, {"", {}}, {"", samples::pattern_bytes(3000, 2)}};
}

ArchiveFixture bank(const Bytes &archive) { return ArchiveFixture(kPlugin, "SFX.VAG", archive); }

} // namespace

TEST(Pack17, DescribesItself)
{
    test::expect_exports(kPlugin,
                         std::string("VAG File(*.VAG)\x01*VOICE_EN.VAG;*MUSIC.VAG;*SCENE_EN.VAG;*MISC_EN.VAG;*SFX.VAG\x01"
                                     "All files (*.*)\x01*.*\x01"),
                         "PS2 Ultimate_Spider-Man_SOUND *.VAG", 2048, 1, false);
}

TEST(Pack17, ExtractLbaListsEveryEntryWithItsSizeWordAsTablePosition)
{
    Bytes archive = samples::make_vag_bank(three_members());
    for (std::size_t i = 0; i < 32; ++i) // the first 32 bytes are never examined
        archive[i] = 0xA5;
    ArchiveFixture f = bank(archive);
    f.extract();
    EXPECT_EQ(test::read_text(f.lbaList()), "00000800|0000000A|00000108|file0000.WAV\r\n"
                                            "00001000|00000000|00000130|file0001.WAV\r\n"
                                            "00001000|00000BB8|00000158|file0002.WAV\r\n");
    EXPECT_EQ(test::record_positions(f.recordFile()), (std::vector<uint32_t>{0x800, 0x1000, 0x1000}));
    EXPECT_EQ(samples::read_file(f.big()), f.archive);

    // A bank without entries is listed empty.
    ArchiveFixture empty = bank(samples::make_vag_bank({}));
    empty.extract();
    EXPECT_EQ(test::read_text(empty.lbaList()), "");
    EXPECT_EQ(samples::read_file(empty.recordFile()).size(), 0u);
}

TEST(Pack17DeathTest, EachFailureShowsItsCodeAndExitsNonZero)
{
    Bytes good = samples::make_vag_bank(three_members());
    Bytes streamz = good;
    streamz[38] = 'Z';
    Bytes shortFile(good.begin(), good.begin() + 38);
    for (const Bytes &archive : {streamz, shortFile, Bytes{}})
        test::expect_extract_stops(bank(archive), "Code 101a - invalid file header .*/SFX.VAG\n");
    test::expect_common_stops(kPlugin, "SFX.VAG", good);
}

TEST(Pack17DeathTest, DamagedTablesAndTooShortRebuiltBanksStopAndLeaveEverythingAlone)
{
    // The bank is 0x2000 bytes: members at 0x800, 0x1000, 0x1000.
    test::expect_damaged_tables_stop(kPlugin, "SFX.VAG", samples::make_vag_bank(three_members()), {
        {"a file too short for the count", [](Bytes &a) { a.resize(66); },
         "the entry count at 0x40 lies past the end of the file"},
        {"a count far beyond the file", [](Bytes &a) { samples::put_le32_at(a, 64, 0xFFFFFFFF); },
         "the entry count 4294967295 describes a table longer than the file"},
        {"an offset past the end", [](Bytes &a) { samples::put_le32_at(a, 264 + 40 + 20, 0x7FFFFFF0); },
         "entry 1 .0x0 bytes at 0x7FFFFFF0. reaches past the end of the file"},
        {"a size past the end", [](Bytes &a) { samples::put_le32_at(a, 264 + 80, 0x1001); },
         "entry 2 .0x1001 bytes at 0x1000. reaches past the end of the file"},
    });

    // A rebuilt bank shorter than 2048 bytes cannot take its data length.
    ArchiveFixture f = bank(samples::make_vag_bank(three_members()));
    f.extract();
    const Bytes cut(f.archive.begin(), f.archive.begin() + 0x7FF);
    samples::write_file(f.rebuilt(), cut);
    test::write_text(f.relinkList(), "00000800|00000001|00000108|file0000.WAV\r\n");
    EXPECT_EXIT(f.rebuild(), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                "Code 109 - damaged table in .*NEW-SFX.VAG: the file's length 0x7FF less 0x800 does not fit the header "
                "word at 0x1C");
    EXPECT_EQ(samples::read_file(f.rebuilt()), cut);
}

TEST(Pack17, UnpackEditRepackThroughTheCliKeepsEveryMember)
{
    test::ScratchDir dir;
    std::vector<Member> members = {{"file0000.WAV", samples::pattern_bytes(3000, 1)},
                                   {"file0001.WAV", samples::pattern_bytes(9000, 2)},
                                   {"file0002.WAV", samples::pattern_bytes(100, 3)}};
    members[0].data = samples::pattern_bytes(3000 + 7000, 4); // grown by several kilobytes
    members[1].data = samples::pattern_bytes(50, 5);          // shrunk
    test::Repacked r = test::unpack_edit_repack(dir, kPlugin, "SFX.VAG",
                                                samples::make_vag_bank({{"", samples::pattern_bytes(3000, 1)},
                                                                        {"", samples::pattern_bytes(9000, 2)},
                                                                        {"", samples::pattern_bytes(100, 3)}}),
                                                {members[0], members[1]});
    ASSERT_FALSE(r.rebuilt.empty());
    samples::VagBank rebuilt = samples::parse_vag_bank(r.rebuilt);
    EXPECT_EQ(rebuilt.dataStart, 0x800u);
    EXPECT_EQ(rebuilt.dataLength, r.rebuilt.size() - 0x800);
    ASSERT_EQ(rebuilt.members.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rebuilt.members[i].data, members[i].data) << i;
        EXPECT_EQ(rebuilt.members[i].name, members[i].name) << i;
    }
    // The plug-in reads its own rebuilt bank: members at 0x800, 0x3000 and 0x3800.
    EXPECT_EQ(r.rebuiltList, "00000800|00002710|00000108|file0000.WAV\r\n"
                             "00003000|00000032|00000130|file0001.WAV\r\n"
                             "00003800|00000064|00000158|file0002.WAV\r\n");
}
