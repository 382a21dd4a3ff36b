// The RWS audio stream plug-in, loaded and called the way the host calls it.
#include "quarry/platform.h"
#include "samples/sound.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::Member;
using quarry::test::ArchiveFixture;

namespace {

// Plug-in name handed to every fixture and stop helper in this file.
const char kPlugin[] = "pack11";

// The data start is 0x800; the members lie 0, 0x800 and 0x1000 past it.
std::vector<Member> three_members()
{
    // Sizes 10, 2000 and 5. Each is padded to 2048, so the members lie 0x800 apart.
    return {{"", samples::pattern_bytes(10, 1)}, {"", samples::pattern_bytes(2000, 2)}, {"", samples::pattern_bytes(5, 3)}};
}

// Every archive here is MUSIC.RWS.
ArchiveFixture rws(const Bytes &archive) { return ArchiveFixture(kPlugin, "MUSIC.RWS", archive); }

} // namespace

TEST(Pack11, DescribesItself)
{
    // Filter string with \x01 after each description and pattern, plus the values expect_exports
    // requires.
    test::expect_exports(kPlugin, std::string("RWS File(*.RWS)\x01*.RWS\x01" "All files (*.*)\x01*.*\x01"),
                         "PS2_XBOX Generic *.RWS", 2048, 1, false);
}

TEST(Pack11, ExtractLbaListsAbsoluteOffsetsWithTheSizeWordAsTablePosition)
{
    // The third column is the position of each entry's size word, 32 bytes apart from 0x90.
    ArchiveFixture f = rws(samples::make_rws("MUSIC", three_members()));
    f.extract();
    // Relative offset 0x1000 past the data start 0x800 is listed at 0x1800.
    EXPECT_EQ(test::read_text(f.lbaList()), "00000800|0000000A|00000090|MUSIC_0000.vag\r\n"
                                            "00001000|000007D0|000000B0|MUSIC_0001.vag\r\n"
                                            "00001800|00000005|000000D0|MUSIC_0002.vag\r\n");
    // Records sit at the absolute offsets, the data start plus each relative offset.
    EXPECT_EQ(test::record_positions(f.recordFile()), (std::vector<uint32_t>{0x800, 0x1000, 0x1800}));
    EXPECT_EQ(samples::read_file(f.big()), f.archive);
}

TEST(Pack11, MembersAreNamedAfterTheStreamName)
{
    // Names are the cleaned stream name, "_", the four-digit number and .vag. Spaces, backslashes,
    // slashes and colons become "_", and dots stay.
    struct Case {
        std::string streamName;
        std::string first, second;
    } cases[] = {
        {"A B\\C", "A_B_C_0000.vag", "A_B_C_0001.vag"},
        {"", "_0000.vag", "_0001.vag"},
        {"..\\../X:Y", ".._.._X_Y_0000.vag", ".._.._X_Y_0001.vag"}, // no folder, no drive
    };
    for (const Case &c : cases) {
        // Two one-byte members keep the offsets fixed at 0x800 and 0x1000 for every name.
        ArchiveFixture f = rws(samples::make_rws(c.streamName, {{"", {1}}, {"", {2}}}));
        f.extract();
        EXPECT_EQ(test::read_text(f.lbaList()), "00000800|00000001|00000090|" + c.first + "\r\n00001000|00000001|000000B0|" +
                                                    c.second + "\r\n")
            << c.streamName;
    }
    ArchiveFixture empty = rws(samples::make_rws("NONE", {})); // no entries: an empty listing
    empty.extract();
    EXPECT_EQ(test::read_text(empty.lbaList()), "");
}

TEST(Pack11DeathTest, EachFailureShowsItsCodeAndExitsNonZero)
{
    const Bytes good = samples::make_rws("MUSIC", three_members());
    Bytes other = good;
    // A changed byte 1, a three-byte file and an empty file each fail the header check.
    other[1] = 0x09;
    for (const Bytes &archive : {other, Bytes{0x0D, 0x08, 0}, Bytes{}})
        test::expect_extract_stops(rws(archive), "Code 101a - invalid file header .*/MUSIC.RWS\n");
    test::expect_common_stops(kPlugin, "MUSIC.RWS", good);
}

TEST(Pack11DeathTest, DamagedStreamsStopAndLeaveTheWorkFilesAlone)
{
    // The stream is 0x2000 bytes: data start 0x800, members at 0x800, 0x1000 and 0x1800.
    test::expect_damaged_tables_stop(kPlugin, "MUSIC.RWS", samples::make_rws("MUSIC", three_members()), {
        {"a file too short for the data start", [](Bytes &a) { a.resize(82); },
         "the data start at 0x50 lies past the end of the file"},
        {"a stream name without its NUL", [](Bytes &a) { a.resize(109); },
         "the stream name at 0x68 has no NUL within 2048 bytes or before the end of the file"},
        {"a count far beyond the file", [](Bytes &a) { samples::put_le32_at(a, 56, 0xFFFFFFFF); },
         "the entry count 4294967295 describes a table longer than the file"},
        {"an offset past the end", [](Bytes &a) { samples::put_le32_at(a, 148 + 32, 0x1801); },
         "entry 1 .0x7D0 bytes at 0x2001. reaches past the end of the file"},
        {"a data start that carries offsets past 4 GiB", [](Bytes &a) { samples::put_le32_at(a, 80, 0xFFFFF800); },
         "entry 0 .0xA bytes at 0xFFFFF800. reaches past the end of the file"},
        {"a size past the end", [](Bytes &a) { samples::put_le32_at(a, 144 + 64, 0x801); },
         "entry 2 .0x801 bytes at 0x1800. reaches past the end of the file"},
    });
}

TEST(Pack11, UnpackEditRepackThroughTheCliKeepsEveryMember)
{
    test::ScratchDir dir;
    const std::vector<Member> original = {{"", samples::pattern_bytes(3000, 1)},
                                          {"", samples::pattern_bytes(9000, 2)},
                                          {"", samples::pattern_bytes(100, 3)}};
    const std::vector<Member> edits = {{"MUSIC_0000.vag", samples::pattern_bytes(10000, 4)}, // grown
                                       {"MUSIC_0001.vag", samples::pattern_bytes(50, 5)}};   // shrunk
    // Two members are replaced, one larger and one smaller, and the stream is repacked through the
    // command line.
    test::Repacked r = test::unpack_edit_repack(dir, kPlugin, "MUSIC.RWS", samples::make_rws("MUSIC", original), edits);
    ASSERT_FALSE(r.rebuilt.empty());
    samples::Rws rebuilt = samples::parse_rws(r.rebuilt);
    EXPECT_EQ(rebuilt.dataStart, 0x800u);
    // The chunk size counts everything after the first twelve bytes, and the data chunk size
    // counts everything after the 2048-byte header.
    EXPECT_EQ(rebuilt.chunkSize, r.rebuilt.size() - 12);
    EXPECT_EQ(rebuilt.dataChunkSize, r.rebuilt.size() - 2048);
    ASSERT_EQ(rebuilt.members.size(), 3u);
    EXPECT_EQ(rebuilt.members[0].data, edits[0].data);
    EXPECT_EQ(rebuilt.members[1].data, edits[1].data);
    EXPECT_EQ(rebuilt.members[2].data, original[2].data);
    EXPECT_EQ(rebuilt.members[2].name, "MUSIC_0002.vag");
    // 10000 (0x2710) bytes from 0x800 pad to 0x3000, and 50 bytes from there pad to 0x3800. The
    // size-word positions stay as before.
    EXPECT_EQ(r.rebuiltList, "00000800|00002710|00000090|MUSIC_0000.vag\r\n"
                             "00003000|00000032|000000B0|MUSIC_0001.vag\r\n"
                             "00003800|00000064|000000D0|MUSIC_0002.vag\r\n");
}
