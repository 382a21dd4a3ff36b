// The PS2 PAK plug-in with typed members, loaded and called the way the host
// calls it.
#include "quarry/platform.h"
#include "samples/ps2pak.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <utility>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::Member;
using quarry::test::ArchiveFixture;

namespace {

// Plug-in name handed to every fixture and stop helper in this file.
const char kPlugin[] = "pack07";

// Members at 0x800, 0x1000 and 0x1800 (B = 0x800, offsets 0, 0x800, 0x1000);
// the second carries no internal name (a NUL 32 bytes in).
std::vector<Member> three_members()
{
    // The outer member names are empty; each member carries its own name inside its data, and the
    // archive's file name decides whether that name is used.
    return {{"", samples::with_internal_name("INTRO", 100, 1)},
            {"", samples::with_internal_name("", 40, 2)},
            {"", samples::with_internal_name("BOOM", 2000, 3)}};
}

// Unlike the other fixtures here, this one takes the archive name, because the name decides the
// listed names.
ArchiveFixture pak(const std::string &name, const Bytes &archive) { return ArchiveFixture(kPlugin, name, archive); }

// Returns the name field of every list line. Three eight-digit fields and three bars take 27
// characters, so each name runs from at + 27 to the CRLF. Every line must end with CRLF.
std::vector<std::string> listed_names(const std::string &list)
{
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = list.find("\r\n", at);
        names.push_back(list.substr(at + 27, end - at - 27));
        at = end + 2;
    }
    return names;
}

} // namespace

TEST(Pack07, DescribesItself)
{
    // Filter string with \x01 after each description and pattern, plus the values expect_exports
    // requires.
    test::expect_exports(kPlugin, std::string("PAK File(*.PAK)\x01*.PAK\x01" "All files (*.*)\x01*.*\x01"),
                         "PS2 Ultimate_Spider-Man *.PAK", 2048, 1, false);
}

TEST(Pack07, ExtractLbaListsAbsoluteOffsetsAndTheEntryPositions)
{
    // In VOICD1.PAK the fifth character is D, which makes the listing use each member's internal
    // name.
    ArchiveFixture f = pak("VOICD1.PAK", samples::make_ps2_pak(three_members()));
    f.extract();
    // Field 1 is B + offset; an empty internal name leaves the number and the dash.
    EXPECT_EQ(test::read_text(f.lbaList()), "00000800|00000064|00000310|0000-INTRO.VAG\r\n"
                                            "00001000|00000028|00000320|0001-.VAG\r\n"
                                            "00001800|000007D0|00000330|0002-BOOM.VAG\r\n");
    // Records sit at the absolute member offsets, not at the offsets relative to B.
    EXPECT_EQ(test::record_positions(f.recordFile()), (std::vector<uint32_t>{0x800, 0x1000, 0x1800}));
    EXPECT_EQ(samples::read_file(f.big()), f.archive);

    ArchiveFixture empty = pak("VOICD1.PAK", samples::make_ps2_pak({})); // no entries: an empty listing
    empty.extract();
    EXPECT_EQ(test::read_text(empty.lbaList()), "");
}

// In every name here the kind letter is the fifth character. E splits the numbered names into VAG
// (0-9), IPU (10-19) and PSS (20 on). D uses the internal name. M, any other letter or no letter
// gives numbered DAT names.
TEST(Pack07, TheKindLetterOfTheFileNameDecidesTheNames)
{
    // One archive of 22 members, each with an internal name; only the file name changes.
    std::vector<Member> members;
    for (int i = 0; i < 22; ++i)
        members.push_back({"", samples::with_internal_name("S" + std::to_string(i), 40, i)});
    const Bytes archive = samples::make_ps2_pak(members);
    struct Case {
        const char *archiveName;
        std::vector<std::pair<int, std::string>> names; // entry, listed name
    } cases[] = {
        {"LEVLE1.PAK", {{0, "file0000.VAG"}, {9, "file0009.VAG"}, {10, "file0010.IPU"}, {19, "file0019.IPU"},
                        {20, "file0020.PSS"}, {21, "file0021.PSS"}}},
        {"LEVLM1.PAK", {{0, "file0000.DAT"}, {10, "file0010.DAT"}, {21, "file0021.DAT"}}},
        {"LEVLD1.PAK", {{0, "0000-S0.VAG"}, {12, "0012-S12.VAG"}, {21, "0021-S21.VAG"}}},
        {"levle1.pak", {{9, "file0009.VAG"}, {10, "file0010.IPU"}, {20, "file0020.PSS"}}}, // letter case aside
        {"LEVLQ1.PAK", {{0, "file0000.DAT"}, {20, "file0020.DAT"}}},                       // any other letter
        {"D.PAK", {{0, "file0000.DAT"}, {21, "file0021.DAT"}}},                            // no kind letter at all
    };
    for (const Case &c : cases) {
        ArchiveFixture f = pak(c.archiveName, archive);
        f.extract();
        const std::vector<std::string> names = listed_names(test::read_text(f.lbaList()));
        // All 22 names must be present before the loop below indexes into them.
        ASSERT_EQ(names.size(), 22u) << c.archiveName;
        for (const auto &[entry, name] : c.names)
            EXPECT_EQ(names[entry], name) << c.archiveName << " entry " << entry;
    }
}

TEST(Pack07DeathTest, EachFailureShowsItsCodeAndExitsNonZero)
{
    const Bytes good = samples::make_ps2_pak(three_members());
    // Overwriting the four bytes at 60 with 00 00 FF FF fails the header check. So does a copy cut
    // to 63 bytes, which ends inside those four bytes, and so does an empty file.
    Bytes swapped = good;
    for (int i = 0; i < 4; ++i)
        swapped[60 + i] = i < 2 ? 0x00 : 0xFF; // 00 00 FF FF
    for (const Bytes &archive : {swapped, Bytes(good.begin(), good.begin() + 63), Bytes{}})
        test::expect_extract_stops(pak("VOICD1.PAK", archive), "Code 101a - invalid file header .*/VOICD1.PAK\n");
    test::expect_common_stops(kPlugin, "VOICD1.PAK", good);
}

TEST(Pack07DeathTest, DamagedTablesStopAndLeaveTheWorkFilesAlone)
{
    // The archive is 0x2000 bytes: B = 0x800, members at 0x800, 0x1000 and 0x1800.
    test::expect_damaged_tables_stop(kPlugin, "VOICD1.PAK", samples::make_ps2_pak(three_members()), {
        {"a file too short for the count", [](Bytes &a) { a.resize(77); },
         "the entry count at 0x4C lies past the end of the file"},
        {"a count beyond the file", [](Bytes &a) { a[76] = 0xFF, a[77] = 0xFF; },
         "the entry count 65535 describes a table longer than the file"},
        {"an offset past the end", [](Bytes &a) { samples::put_le32_at(a, 784 + 16, 0x1801); },
         "entry 1 .0x28 bytes at 0x2001. reaches past the end of the file"},
        {"a data base that carries offsets past 4 GiB", [](Bytes &a) { samples::put_le32_at(a, 28, 0xFFFFFFFF); },
         "entry 0 .0x64 bytes at 0xFFFFFFFF. reaches past the end of the file"},
        {"a size past the end", [](Bytes &a) { samples::put_le32_at(a, 788 + 32, 0x801); },
         "entry 2 .0x801 bytes at 0x1800. reaches past the end of the file"},
        {"an internal name without its NUL", [](Bytes &a) {
             // The name begins 32 bytes into the member, at 0x1820, so only its first four bytes
             // remain.
             a.resize(0x1800 + 36); // the last member is cut short inside its name
             samples::put_le32_at(a, 788 + 32, 36);
         }, "the name inside entry 2 at 0x1820 has no NUL within 2048 bytes or before the end of the file"},
    });
}

TEST(Pack07, UnpackEditRepackThroughTheCliKeepsEveryMember)
{
    test::ScratchDir dir;
    const std::vector<Member> original = {{"", samples::with_internal_name("INTRO", 3000, 1)},
                                          {"", samples::with_internal_name("WIND", 9000, 2)},
                                          {"", samples::with_internal_name("BOOM", 100, 3)}};
    const std::vector<Member> edits = {{"0000-INTRO.VAG", samples::with_internal_name("INTRO", 10000, 4)}, // grown
                                       {"0001-WIND.VAG", samples::with_internal_name("WIND", 50, 5)}};     // shrunk
    // Two members are replaced, one larger and one smaller, and the archive is repacked through
    // the command line.
    test::Repacked r = test::unpack_edit_repack(dir, kPlugin, "VOICD1.PAK", samples::make_ps2_pak(original), edits);
    ASSERT_FALSE(r.rebuilt.empty());
    samples::Ps2Pak rebuilt = samples::parse_ps2_pak(r.rebuilt);
    // The data base stays 0x800.
    EXPECT_EQ(rebuilt.dataBase, 0x800u);
    ASSERT_EQ(rebuilt.members.size(), 3u);
    EXPECT_EQ(rebuilt.members[0], edits[0].data);
    EXPECT_EQ(rebuilt.members[1], edits[1].data);
    EXPECT_EQ(rebuilt.members[2], original[2].data);
    // Offsets follow from 2048 padding. 10000 (0x2710) bytes from 0x800 end at 0x2F10, so WIND
    // starts at 0x3000. Its 50 bytes pad to 0x3800, where BOOM starts.
    EXPECT_EQ(r.rebuiltList, "00000800|00002710|00000310|0000-INTRO.VAG\r\n"
                             "00003000|00000032|00000320|0001-WIND.VAG\r\n"
                             "00003800|00000064|00000330|0002-BOOM.VAG\r\n");
}
