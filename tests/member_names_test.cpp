// Member names in the code pages games use: read once per list, written to
// disk as UTF-8 file names, kept as their stored bytes in every list and in
// the rebuilt archive.
#include "member_names.hpp"
#include "samples/iso.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::Member;
using quarry::test::CliRun;
using quarry::test::quote;
using quarry::test::run_cli;
using quarry::test::ScratchDir;

namespace {

// Shift-JIS bytes of a few names; 0x5C is the second byte of "ソ" and "表".
const std::string kSoft = "\x83\x5C\x83\x74\x83\x67.bin"; // ソフト.bin
const std::string kShow = "\x95\x5C\x8E\xA6.bin";         // 表示.bin
const std::string kData = "\x83\x66\x81\x5B\x83\x5E";     // データ
const std::string kHalfWidth = "\xBF\xCC\xC4.bin";         // ｿﾌﾄ.bin (one byte each)
const std::string kSoHyo = "SJ\\\x83\x5C\x95\x5C.BIN";       // SJ\ソ表.BIN, both characters end in 0x5C
const std::string kTeUtf8 = "\xE3\x83\x86.bin";             // テ.bin in UTF-8 (no Shift-JIS: 0x86 then ".")

} // namespace

// The choice is the list's; a list that mixes UTF-8 names with names in a
// code page is read name by name.
TEST(MemberNames, TheEncodingIsChosenOnceForTheWholeList)
{
    struct Case {
        const char *what;
        std::vector<std::string> names;
        NameEncoding expected;
    } cases[] = {
        {"plain ASCII is UTF-8", {"A.BIN", "DATA\\B.BIN"}, NameEncoding::Utf8},
        {"UTF-8 names", {"caf\xC3\xA9.bin", "A.BIN"}, NameEncoding::Utf8},
        {"Shift-JIS with double-byte characters", {kSoft, kShow, "A.BIN"}, NameEncoding::ShiftJis},
        {"half-width katakana alone are not enough", {kHalfWidth}, NameEncoding::Windows1252},
        {"half-width katakana beside a double-byte name", {kHalfWidth, kShow}, NameEncoding::ShiftJis},
        {"one name that is not Shift-JIS", {kSoft, "caf\xE9.bin"}, NameEncoding::Windows1252},
        {"Latin-1", {"caf\xE9.bin", "na\xEFve.bin"}, NameEncoding::Windows1252},
        {"an empty list", {}, NameEncoding::Utf8},
        {"UTF-8 beside Shift-JIS", {kSoHyo, kTeUtf8, "A.BIN"}, NameEncoding::Utf8OrShiftJis},
        {"UTF-8 that Shift-JIS could read too, beside Shift-JIS", {kShow, "\xE3\x82\xBD.bin"},
         NameEncoding::Utf8OrShiftJis},
        {"UTF-8 beside Latin-1", {"caf\xC3\xA9.bin", "na\xEFve.bin"}, NameEncoding::Utf8OrWindows1252},
        {"ASCII beside Shift-JIS is still Shift-JIS", {kSoft, "A.BIN"}, NameEncoding::ShiftJis},
    };
    for (const Case &c : cases)
        EXPECT_EQ(detect_name_encoding(c.names), c.expected) << c.what;
}

TEST(MemberNames, EveryEncodingWordReadsBackAsItsEncoding)
{
    const struct {
        const char *word;
        std::optional<NameEncoding> plain, mixed; // as --names takes it, as the names file does
    } cases[] = {
        {"auto", NameEncoding::Automatic, NameEncoding::Automatic},
        {"SJIS", NameEncoding::ShiftJis, NameEncoding::ShiftJis},
        {"cp932", NameEncoding::ShiftJis, NameEncoding::ShiftJis},
        {"Latin-1", NameEncoding::Windows1252, NameEncoding::Windows1252},
        {"windows-1252", NameEncoding::Windows1252, NameEncoding::Windows1252},
        {"UTF-8", NameEncoding::Utf8, NameEncoding::Utf8},
        {"utf8+sjis", std::nullopt, NameEncoding::Utf8OrShiftJis},
        {"utf8+cp1252", std::nullopt, NameEncoding::Utf8OrWindows1252},
        {"ascii", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parse_name_encoding(c.word), c.plain) << c.word;
        EXPECT_EQ(parse_name_encoding(c.word, true), c.mixed) << c.word;
    }
    // The word written for each encoding reads back as it.
    for (NameEncoding e : {NameEncoding::Automatic, NameEncoding::ShiftJis, NameEncoding::Windows1252,
                           NameEncoding::Utf8, NameEncoding::Utf8OrShiftJis, NameEncoding::Utf8OrWindows1252})
        EXPECT_EQ(parse_name_encoding(name_encoding_token(e), true), e) << name_encoding_text(e);
    EXPECT_STREQ(name_encoding_token(NameEncoding::Windows1252), "cp1252");
    EXPECT_STREQ(name_encoding_text(NameEncoding::Utf8OrShiftJis), "UTF-8 and Shift-JIS (name by name)");
}

TEST(MemberNames, PartsSplitOnlyAtSeparatorsOfTheirOwn)
{
    struct Case {
        std::string name;
        NameEncoding encoding;
        std::vector<std::string> parts; // empty: refused
    } cases[] = {
        {kData + "\\" + kSoft, NameEncoding::ShiftJis, {kData, kSoft}},
        {kShow, NameEncoding::ShiftJis, {kShow}},
        {kShow, NameEncoding::Windows1252, {"\x95", "\x8E\xA6.bin"}}, // read as single bytes, 0x5C separates
        {"\\DATA/./X.BIN", NameEncoding::Utf8, {"DATA", "X.BIN"}},
        {"DATA\\..\\X", NameEncoding::Utf8, {}},
        {"\\C:\\X", NameEncoding::Utf8, {}},
        {"\\\\", NameEncoding::Utf8, {}},
        {"\x83\\..\\X", NameEncoding::ShiftJis, {"\x83\\..", "X"}}, // 0x83 0x5C is one character
        {kSoHyo, NameEncoding::Utf8OrShiftJis, {"SJ", "\x83\x5C\x95\x5C.BIN"}}, // read as Shift-JIS
        {"A\\" + kTeUtf8, NameEncoding::Utf8OrShiftJis, {"A", kTeUtf8}},
    };
    for (const Case &c : cases) {
        auto parts = name_parts(c.name, c.encoding);
        if (c.parts.empty())
            EXPECT_FALSE(parts) << c.name;
        else
            EXPECT_EQ(parts.value_or(std::vector<std::string>{}), c.parts) << c.name;
    }
}

TEST(MemberNames, DiskPathsNeverMeetAnotherMembersFileOrFolder)
{
    const std::vector<std::string> stored = {"DATA", "DATA\\X.BIN", "a.bin", "A.BIN", "a~1.bin",
                                             std::string(300, 'L') + ".bin", "ok\x83.bin", "100%\x83"};
    std::vector<std::vector<std::string>> parts;
    for (const auto &s : stored)
        parts.push_back(*name_parts(s, NameEncoding::ShiftJis));
    std::vector<std::string> notes;
    std::vector<std::string> paths = disk_paths(parts, stored, NameEncoding::ShiftJis, notes);
    ASSERT_EQ(paths.size(), stored.size());
    EXPECT_EQ(paths[0], "DATA~1");
    EXPECT_EQ(paths[1], "DATA/X.BIN");
    EXPECT_EQ(paths[2], "a.bin");
    EXPECT_EQ(paths[3], "A~1.BIN");
    EXPECT_EQ(paths[4], "a~1~1.bin");
    EXPECT_EQ(paths[5].size(), kMaxPathPart);
    EXPECT_EQ(paths[5].substr(0, 200), std::string(200, 'L'));
    EXPECT_EQ(paths[5].substr(paths[5].size() - 4), ".bin");
    EXPECT_EQ(paths[6], "ok%83.bin");
    EXPECT_EQ(paths[7], "100%25%83");
    EXPECT_EQ(notes.size(), 4u); // DATA, A.BIN, a~1.bin, the long one
}

// The whole round trip through quarry-cli with the PAK plug-in: unpack, the
// first member edited by its readable name, repack.
TEST(MemberNames, UnpackEditRepackKeepsTheStoredNames)
{
    if (!test::file_names_take_utf8())
        GTEST_SKIP() << "member names beyond ASCII become file names through the system's narrow file calls, "
                        "which read them in the ANSI code page here";
    struct Case {
        const char *what;
        std::vector<std::string> stored;
        std::string option;            // --names, or empty for automatic
        std::vector<std::string> disk; // the member files, below @A.PAK
        std::string reading;           // the note on how the names were read
    } cases[] = {
        {"Shift-JIS",
         {kSoft, kShow, kData + "\\" + kHalfWidth, "plain.bin"},
         "",
         {"ソフト.bin", "表示.bin", "データ/ｿﾌﾄ.bin", "plain.bin"},
         "Shift-JIS (automatic choice)"},
        {"UTF-8", {"caf\xC3\xA9.bin", "\xE6\x97\xA5.bin"}, "", {"café.bin", "日.bin"}, "UTF-8 (automatic choice)"},
        {"Latin-1", {"caf\xE9.bin", "na\xEFve.bin"}, "", {"café.bin", "naïve.bin"}, "Windows-1252 (automatic choice)"},
        {"undecodable bytes", {"caf\xE9.bin", kSoft}, "--names utf8", {"caf%E9.bin", "%83/%83t%83g.bin"},
         "UTF-8 (as chosen)"},
        {"forced Shift-JIS", {kHalfWidth}, "--names SJIS", {"ｿﾌﾄ.bin"}, "Shift-JIS (as chosen)"},
        {"UTF-8 beside Shift-JIS, name by name",
         {kSoHyo, kTeUtf8, "plain.bin"},
         "",
         {"SJ/ソ表.BIN", "テ.bin", "plain.bin"},
         "UTF-8 and Shift-JIS (name by name) (automatic choice)"},
        {"a file beside a folder of its name, an over-long name",
         {"DATA", "DATA\\X.BIN", std::string(300, 'N') + ".bin"},
         "",
         {"DATA~1", "DATA/X.BIN", ""},
         "UTF-8 (automatic choice)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::vector<Member> members;
        for (std::size_t i = 0; i < c.stored.size(); ++i)
            members.push_back({c.stored[i], samples::pattern_bytes(100 + i, static_cast<uint32_t>(i + 1))});
        samples::write_file(dir / "A.PAK", samples::make_pak(members));
        const std::string args = " --plugin pack06 --big " + quote((dir / "A.PAK").string()) + " " + c.option;

        CliRun unpack = run_cli(dir, "unpack" + args);
        ASSERT_EQ(unpack.status, 0) << unpack.err;
        EXPECT_NE(unpack.err.find("Member names read as " + c.reading), std::string::npos) << unpack.err;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (c.disk[i].empty())
                continue;
            EXPECT_EQ(samples::read_file(dir / "@A.PAK" / c.disk[i]), members[i].data) << c.disk[i];
        }
        std::size_t files = 0;
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir / "@A.PAK"))
            files += e.is_regular_file();
        EXPECT_EQ(files, members.size());

        members[0].data = samples::pattern_bytes(5000, 99);
        samples::write_file(dir / "@A.PAK" / c.disk[0], members[0].data);
        CliRun repack = run_cli(dir, "repack" + args);
        ASSERT_EQ(repack.status, 0) << repack.err;
        auto rebuilt = samples::parse_pak(samples::read_file(dir / "NEW-A.PAK"));
        ASSERT_EQ(rebuilt.size(), members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ(rebuilt[i].name, members[i].name);
            EXPECT_EQ(rebuilt[i].data, members[i].data) << i;
        }
    }
}

// Every member named otherwise than the archive names it is told once, with
// the count: a name listed twice (the plug-in's LBA list numbers the later
// one) as the list is written, a name a file system cannot take as the
// member files are.
TEST(MemberNames, RenamingsAreAnnouncedOnceWithTheirCount)
{
    ScratchDir dir;
    samples::write_file(dir / "A.PAK", samples::make_pak({{"dup.bin", {1}},
                                                          {"dup.bin", {2}},
                                                          {"DUP.BIN", {3}},
                                                          {std::string(300, 'N') + ".bin", {4}},
                                                          {"plain.bin", {5}}}));
    CliRun unpack = run_cli(dir, "unpack --plugin pack06 --big " + quote((dir / "A.PAK").string()));
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    const std::string all = unpack.out + unpack.err;
    auto once = [&](const std::string &text) {
        const std::size_t at = all.find(text);
        EXPECT_NE(at, std::string::npos) << text << "\nin\n" << all;
        EXPECT_EQ(all.find(text, at + 1), std::string::npos) << text << "\nin\n" << all;
    };
    once("2 members are listed under other names than the archive gives them:\n"
         "[dup.bin] as [dup~1.bin]: the archive lists the name more than once.\n"
         "[DUP.BIN] as [DUP~2.BIN]: the archive lists the name more than once.\n");
    once("1 member file is named otherwise on disk:\nMember [NNNN");
    EXPECT_EQ(samples::read_file(dir / "@A.PAK/dup~1.bin"), (Bytes{2}));
    EXPECT_EQ(samples::read_file(dir / "@A.PAK/DUP~2.BIN"), (Bytes{3}));

    // A repack reads the list as it is: nothing is listed otherwise again.
    CliRun repack = run_cli(dir, "repack --plugin pack06 --big " + quote((dir / "A.PAK").string()));
    ASSERT_EQ(repack.status, 0) << repack.err;
    EXPECT_EQ((repack.out + repack.err).find("listed under other names"), std::string::npos);
}

// The encoding unpack read the names in is kept beside the member folder
// (the lists stay as they are), and repack finds the member files by it.
TEST(MemberNames, RepackReadsTheNamesAsUnpackDid)
{
    if (!test::file_names_take_utf8())
        GTEST_SKIP() << "member names beyond ASCII become file names through the system's narrow file calls";
    ScratchDir dir;
    const std::vector<Member> members = {{kSoft, {1, 2}}, {kShow, {3}}};
    samples::write_file(dir / "J.PAK", samples::make_pak(members));
    const std::string big = " --plugin pack06 --big " + quote((dir / "J.PAK").string());
    CliRun unpack = run_cli(dir, "unpack --names cp1252" + big);
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    EXPECT_EQ(test::read_text(dir / "J.PAK-names.txt"), "cp1252\r\n");
    const std::string list = test::read_text(dir / "J.PAK-LBA.TXT");
    EXPECT_NE(list.find("|" + kSoft + "\r\n"), std::string::npos) << "the list keeps the stored bytes";

    const Bytes edited = samples::pattern_bytes(3000, 9);
    samples::write_file(dir / "@J.PAK/\xE2\x80\xA2/\xC5\xBD\xC2\xA6.bin", edited); // 表示.bin read as Windows-1252
    CliRun repack = run_cli(dir, "repack" + big); // the automatic choice would read Shift-JIS
    ASSERT_EQ(repack.status, 0) << repack.err;
    EXPECT_NE((repack.out + repack.err).find("Member names read as Windows-1252 (as at unpack"), std::string::npos)
        << repack.out;
    auto rebuilt = samples::parse_pak(samples::read_file(dir / "NEW-J.PAK"));
    ASSERT_EQ(rebuilt.size(), 2u);
    EXPECT_EQ(rebuilt[1].name, kShow);
    EXPECT_EQ(rebuilt[1].data, edited);
}

// Unpacking again with other names (--names) after a first unpack read them
// wrongly: the first unpack's files still holding the archive's bytes go, with
// the folders their names made; edited ones stop the unpack unless forced,
// and then stay.
TEST(MemberNames, UnpackingWithOtherNamesReplacesTheEarlierUnchangedFiles)
{
    if (!test::file_names_take_utf8())
        GTEST_SKIP() << "member names beyond ASCII become file names through the system's narrow file calls";
    const auto entries_below = [](const std::filesystem::path &root) {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
            names.insert(entry.path().lexically_relative(root).generic_string() + (entry.is_directory() ? "/" : ""));
        return names;
    };
    // 表示.bin read as Windows-1252 is "•\Ž¦.bin": a folder and a file.
    // ソフト.bin likewise "ƒ\\ƒtƒg.bin".
    const std::string shownCp1252 = "\xE2\x80\xA2/\xC5\xBD\xC2\xA6.bin";
    const std::set<std::string> sjisNames = {"\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.bin", "\xE8\xA1\xA8\xE7\xA4\xBA.bin"};
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "an earlier file edited" : "nothing edited");
        ScratchDir dir;
        samples::write_file(dir / "J.PAK", samples::make_pak({{kSoft, {1, 2}}, {kShow, {3}}}));
        const std::string big = " --plugin pack06 --big " + quote((dir / "J.PAK").string());
        ASSERT_EQ(run_cli(dir, "unpack --names cp1252" + big).status, 0);
        const std::filesystem::path members = dir / "@J.PAK";
        ASSERT_TRUE(std::filesystem::exists(members / shownCp1252)) << testing::PrintToString(entries_below(members));
        if (edited)
            samples::write_file(members / shownCp1252, {9, 9});
        const std::set<std::string> before = entries_below(members);

        CliRun again = run_cli(dir, "unpack --names sjis" + big);
        if (edited) {
            EXPECT_EQ(again.status, 1) << again.err;
            EXPECT_NE(again.err.find("1 member file in " + dir.folder() +
                                     " differs from the archive, named with the names read as Windows-1252"),
                      std::string::npos)
                << again.err;
            EXPECT_NE(again.err.find("--names cp1252"), std::string::npos) << again.err;
            EXPECT_EQ(entries_below(members), before);
            EXPECT_EQ(test::read_text(dir / "J.PAK-names.txt"), "cp1252\r\n");
            again = run_cli(dir, "unpack --force --names sjis" + big);
        }
        ASSERT_EQ(again.status, 0) << again.err;
        std::set<std::string> expected = sjisNames;
        if (edited)
            expected.insert({"\xE2\x80\xA2/", shownCp1252});
        EXPECT_EQ(entries_below(members), expected);
        if (edited) {
            EXPECT_EQ(samples::read_file(members / shownCp1252), (Bytes{9, 9}));
        }
        EXPECT_NE(again.err.find(edited ? "Removed 1 member file the earlier unpack had named"
                                        : "Removed 2 member files the earlier unpack had named"),
                  std::string::npos)
            << again.err;
        EXPECT_EQ(again.err.find("Left 1 edited member file") != std::string::npos, edited) << again.err;
        EXPECT_EQ(test::read_text(dir / "J.PAK-names.txt"), "sjis\r\n");
    }
}

TEST(MemberNames, AnOverLongNameIsNamedInTheOutput)
{
    ScratchDir dir;
    samples::write_file(dir / "A.PAK", samples::make_pak({{std::string(300, 'N') + ".bin", {1, 2, 3}}}));
    CliRun unpack = run_cli(dir, "unpack --plugin pack06 --big " + quote((dir / "A.PAK").string()));
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    EXPECT_NE(unpack.err.find("is longer than a file system allows"), std::string::npos) << unpack.err;
}

// A disc image with Shift-JIS file and folder names: the member files carry
// the readable names, and the rebuilt image's directories the stored bytes.
TEST(MemberNames, ADiscImageKeepsItsShiftJisNames)
{
    if (!test::file_names_take_utf8())
        GTEST_SKIP() << "member names beyond ASCII become file names through the system's narrow file calls, "
                        "which read them in the ANSI code page here";
    ScratchDir dir;
    const Bytes edited = samples::pattern_bytes(7000, 5);
    samples::build_iso({{kData + "/" + kSoft, {1, 2, 3}}, {kShow, {4, 5}}, {"PLAIN.BIN", {6}}}).write(dir / "IMG.ISO");
    const std::string args = " --plugin pack01 --big " + quote((dir / "IMG.ISO").string());
    CliRun unpack = run_cli(dir, "unpack" + args);
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    EXPECT_NE(unpack.err.find("Member names read as Shift-JIS"), std::string::npos) << unpack.err;
    EXPECT_EQ(samples::read_file(dir / "@IMG.ISO/データ/ソフト.bin"), (Bytes{1, 2, 3}));
    EXPECT_EQ(samples::read_file(dir / "@IMG.ISO/表示.bin"), (Bytes{4, 5}));

    samples::write_file(dir / "@IMG.ISO/データ/ソフト.bin", edited);
    CliRun repack = run_cli(dir, "repack" + args);
    ASSERT_EQ(repack.status, 0) << repack.err;
    CliRun again = run_cli(dir, "unpack --plugin pack01 --big " + quote((dir / "NEW-IMG.ISO").string()));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(samples::read_file(dir / "@NEW-IMG.ISO/データ/ソフト.bin"), edited);
    EXPECT_EQ(samples::read_file(dir / "@NEW-IMG.ISO/表示.bin"), (Bytes{4, 5}));
    const std::string list = test::read_text(dir / "NEW-IMG.ISO-LBA.TXT");
    EXPECT_NE(list.find("|\\" + kData + "\\" + kSoft + "\r\n"), std::string::npos) << list;
}
