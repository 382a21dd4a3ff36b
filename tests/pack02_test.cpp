// The ZDIR/ZZDATA plug-in, loaded and called the way the host calls it: a
// directory without names and members spread over numbered part files.
#include "quarry/platform.h"
#include "samples/zdir.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::PartMember;
using quarry::test::PairFixture;

namespace {

// Drives the pack02 plug-in, which reads a ZDIR.BIN directory of 24-byte entries whose members lie
// in numbered ZZDATA<n>.BIN part files. open_set puts the opened part file and the directory into
// a PairFixture and writes the remaining parts beside the opened one, so any part can be opened.
// Extraction yields a list of four hex fields and a name per member, plus a record file. Rebuild
// patches a copy of the directory from a relink list. Each entry keeps its part number at byte 4,
// its offset in 2048-byte units at byte 8 and its size at byte 16.
const char kPlugin[] = "pack02";
namespace fs = std::filesystem;

// Part v is named "ZZDATA" + v + ".BIN", the form the plug-in finds the part digit in.
std::string part_file(uint32_t v) { return "ZZDATA" + std::to_string(v) + ".BIN"; }

// The set opened through part file `opened`, the other parts beside it.
PairFixture open_set(const samples::ZdirSet &set, uint32_t opened = 0)
{
    // The opened part file is the fixture's archive. The loop below writes every other part into
    // the same folder.
    PairFixture f(kPlugin, part_file(opened), set.parts.at(opened), "ZDIR.BIN", set.directory);
    for (uint32_t v = 0; v < set.parts.size(); ++v)
        if (v != opened)
            samples::write_file(f.bigDir() / part_file(v), set.parts[v]);
    return f;
}

// Member 0 and 2 in part file 0, member 1 in part file 1, an empty part file 2.
samples::ZdirSet small_set()
{
    // Member 0 (10 bytes) and member 2 (5 bytes) share part 0, member 1 (3000 bytes) is in part 1,
    // and the 3 makes an empty part 2. Member 2 starts at 0x800 because member 0 fills the first
    // sector.
    return samples::make_zdir({{0, samples::pattern_bytes(10, 1)}, {1, samples::pattern_bytes(3000, 2)},
                               {0, samples::pattern_bytes(5, 3)}},
                              3);
}

std::vector<ListLine> four_field_lines(const fs::path &path)
{
    std::vector<ListLine> lines;
    std::string text = test::read_text(path);
    // Splits on CRLF and parses four fields per line. A tail without CRLF is flagged and dropped.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << path;
        if (end == std::string::npos)
            break;
        ListLine line;
        EXPECT_EQ(parse_list_line(text.substr(at, end - at), 4, line), LineParse::Ok) << text.substr(at, end - at);
        lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

// Member content that begins with the four bytes `m`, the words A and C, and
// holds `text` at `textAt`.
Bytes content(const char *m, uint32_t a, uint32_t c, std::size_t textAt = 0, const std::string &text = "",
              bool nul = true)
{
    // Sixteen zero bytes: `m` at 0, A at byte 4 and C at byte 12, with the word at byte 8 left
    // zero.
    Bytes bytes(16, 0);
    std::copy(m, m + 4, bytes.begin());
    samples::put_le32_at(bytes, 4, a);
    samples::put_le32_at(bytes, 12, c);
    if (!text.empty()) {
        // Pads with zeros up to `textAt` and inserts `text` there. The resize then cuts everything
        // after the text, including any header bytes when `textAt` is below 16. With `nul` false
        // no terminator follows.
        bytes.resize(std::max(bytes.size(), textAt), 0);
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(textAt), text.begin(), text.end());
        bytes.resize(textAt + text.size());
        if (nul)
            bytes.push_back(0);
    }
    return bytes;
}

} // namespace

TEST(Pack02, DescribesItself)
{
    test::expect_exports(kPlugin, std::string("ZZDATA File(ZZDATA*.BIN)\x01ZZDATA*.BIN\x01" "All files (*.*)\x01*.*\x01"),
                         "PS2 NFSUS *.BIN|*.BIN", 2048, 2, true);
    // OnOpen2 returns the filter for the directory file, in the same \x01-separated form.
    EXPECT_EQ(test::call_text(kPlugin, "OnOpen2"),
              std::string("ZDIR File(*R.BIN)\x01*R.BIN\x01" "All files (*.*)\x01*.*\x01"));
}

TEST(Pack02, AnyPartFileGivesTheSameFourFieldListAndAMultiPartRecordFile)
{
    const std::string expected = "00000000|0000000A|00000008|00000000|file0000.dat\r\n"
                                 "00000000|00000BB8|00000020|00000001|file0001.dat\r\n"
                                 "00000800|00000005|00000038|00000000|file0002.dat\r\n";
    // Opening through each of the three parts must give the same list and records.
    for (uint32_t opened : {0u, 1u, 2u}) {
        PairFixture f = open_set(small_set(), opened);
        f.extract();
        EXPECT_EQ(test::read_text(f.lbaList()), expected) << opened;
        const Bytes records = samples::read_file(f.recordFile());
        // 36 bytes for three members, that is 12 bytes each. Record 2's first word is member 2's
        // offset, 0x800.
        ASSERT_EQ(records.size(), 36u) << opened;
        // Record 0: the multi-part flag 1 and the digit position 5 in place of the markers.
        EXPECT_EQ(samples::le32_at(records, 4), 1u);
        EXPECT_EQ(samples::le32_at(records, 8), 5u);
        EXPECT_EQ(std::string(records.begin() + 16, records.begin() + 24), "vornvorn");
        EXPECT_EQ(samples::le32_at(records, 24), 0x800u);
    }
}

TEST(Pack02, MembersAreNamedByTheirFirstBytes)
{
    struct Case {
        uint32_t n, part;
        Bytes data;
        std::string name;
    } cases[] = {
        // Four characters as the extension.
        {1, 3, content("SCHl", 0x20, 0, 0x20, "abcd", false), "file0001.abcd"},
        {2, 2, content("SCHl", 0x20, 0, 0x20, "abcd", false), "file0002.dat"},
        {11, 1, content("MPCh", 0, 0), "file0011.MPCh"},
        {12, 2, content("MPCh", 0, 0), "file0012.dat"},
        {13, 2, content("ABKC", 0x10, 0), "file0013.ABKC"},
        {14, 1, content("ABKC", 0, 0), "file0014.dat"},
        {15, 0, content("xDFP", 0x10, 0), "file0015.xDFP"},
        {16, 3, content("LOCH", 0x10, 0, 0x10, "..ab", false), "file0016.__ab"},
        {17, 1, content("SCHl", 0x10, 0, 0x10, "w/av", false), "file0017.w\\av"},
        {18, 1, content("SCHl", 0xFFFFFF00, 0), "file0018.dat"}, // the four characters lie past the part file
        {21, 0, content("Gnsu", 0, 0), "file0021.Gnsu"},
        {22, 2, content("MOIR", 0, 0), "file0022.MOIR"},
        // The internal path.
        {3, 1, content("\x00\x00\x30\xB3", 0, 0x10, 0x50, "../x.bin"), "BI\\file0003_x.bin"},
        {4, 2, content("\x00\x40\x13\x80", 0, 0, 48, "data/cars/car.bin"), "data\\cars\\file0004_car.bin"},
        {5, 2, content("\x21\x41\x03\x00", 0, 0, 24, "snd/a.wav"), "file0005_snd\\a.wav.dat"},
        {6, 1, content("\x21\x41\x03\x00", 0, 0, 24, "snd/a.wav"), "file0006.dat"},
        {7, 1, content("\x00\x00\x30\xB3", 0, 0, 64, "a/../../b.bin"), "a\\__\\__\\file0007_b.bin"},
        {19, 2, content("\x00\x00\x30\xB3", 0, 0, 64, "C:/x.bin"), "C_\\file0019_x.bin"},
        {20, 1, content("\x00\x00\x30\xB3", 0, 0, 64, "/abs/y.bin"), "abs\\file0020_y.bin"},
        {23, 3, content("\x00\x00\x30\xB3", 0, 0, 64, "x.bin"), "file0023.dat"}, // part file 3 takes no path
        // Numbered, a later replacement winning.
        {8, 0, content("PLAI", 0, 0), "file0008.txt"},
        {9, 0, content("\x10\x40\xE3\x00", 0, 0), "file0009.elf"},
        {10, 3, content("\x00\x90\x03\x00", 0, 0), "file0010.ERTS"},
        {999, 0, {}, "file0999.dat"},
        {1000, 0, {}, "file1000.dmy"},
        {1003, 0, content("\x10\x40\xE3\x00", 0, 0), "file1003.elf"},
        {1006, 0, {}, "file1006.dmy"},
        {1007, 0, {}, "file1007.dat"},
        {1180, 0, {}, "file1180.dat"},
        {1181, 0, {}, "file1181.txt"},
        {1190, 0, {}, "file1190.txt"},
        {1191, 0, {}, "file1191.dat"},
        {1192, 0, {}, "file1192.dat"},
        {1193, 0, {}, "file1193.txt"},
        {1198, 0, {}, "file1198.txt"},
        {1199, 0, {}, "file1199.dat"},
        {1289, 0, {}, "file1289.dat"},
        {1290, 0, {}, "file1290.elf"},
        {1291, 0, content("\x00\x90\x03\x00", 0, 0), "file1291.ERTS"},
        // A path with no NUL before the end of its part file (the last member of part 2).
        {1300, 2, content("\x00\x40\x13\x80", 0, 0, 48, "abc", false), "file1300.dat"},
    };
    // Maps each entry number to its case, so the loop below can tell which entries carry content.
    std::map<uint32_t, const Case *> byEntry;
    for (const Case &c : cases)
        byEntry[c.n] = &c;
    // Entry 0 is plain data at the start of part file 0; every entry without a case points at it.
    std::vector<PartMember> members(1301, PartMember{0, {}});
    members[0].data = content("PLAI", 0, 0);
    for (const Case &c : cases)
        members[c.n] = {c.part, c.data};
    samples::ZdirSet set = samples::make_zdir(members, 4);
    // Part and offset words are zeroed for every entry without a case and for every case with
    // empty data, so those entries point at entry 0's "PLAI" bytes. The numbered cases with empty
    // data then differ only by entry number.
    for (uint32_t n = 1; n < members.size(); ++n)
        if (!byEntry.count(n) || byEntry[n]->data.empty()) {
            samples::put_le32_at(set.directory, 24 * n + 4, 0);
            samples::put_le32_at(set.directory, 24 * n + 8, 0);
        }
    PairFixture f = open_set(set);
    f.extract();
    std::vector<ListLine> lines = four_field_lines(f.lbaList());
    ASSERT_EQ(lines.size(), members.size());
    for (const Case &c : cases)
        EXPECT_EQ(lines[c.n].name, c.name) << "entry " << c.n;
    EXPECT_EQ(lines[0].name, "file0000.dat");
    // Entry 1001 has no case. It points at the same bytes as entry 0 but is named .dmy, like its
    // neighbours 1000 and 1006.
    EXPECT_EQ(lines[1001].name, "file1001.dmy");
}

TEST(Pack02, RebuildLbaWritesPartOffsetAndSizeIntoACopyOfTheDirectory)
{
    PairFixture f = open_set(small_set());
    f.extract();
    // Offsets 0, 0x1800 and 0x2000 are 2048-byte multiples, and each position field names byte 8
    // of its entry, 24 * i + 8.
    test::write_text(f.relinkList(), "00000000|00001388|00000008|00000000|file0000.dat\r\n"
                                     "00001800|00000BB8|00000020|00000000|file0001.dat\r\n"
                                     "00002000|00000001|00000038|00000000|file0002.dat\r\n");
    f.rebuild();
    const Bytes rebuilt = samples::read_file(f.rebuiltTable());
    // The rebuilt directory keeps the original length; only words inside existing entries change.
    ASSERT_EQ(rebuilt.size(), f.table.size());
    // The offsets in sectors are 0, 0x1800 / 0x800 = 3 and 0x2000 / 0x800 = 4. The part word takes
    // the relink part, 0 on every line.
    const uint32_t expected[3][3] = {{0, 0, 0x1388}, {0, 3, 0xBB8}, {0, 4, 1}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(samples::le32_at(rebuilt, 24 * i + 4), expected[i][0]) << i;
        EXPECT_EQ(samples::le32_at(rebuilt, 24 * i + 8), expected[i][1]) << i;
        EXPECT_EQ(samples::le32_at(rebuilt, 24 * i + 16), expected[i][2]) << i;
        for (std::size_t word : {0, 12, 20}) // the words between stay
            EXPECT_EQ(samples::le32_at(rebuilt, 24 * i + word), samples::le32_at(f.table, 24 * i + word)) << i;
    }
}

TEST(Pack02DeathTest, EachFailureShowsItsCodeAndExitsNonZero)
{
    const auto exits = testing::ExitedWithCode(QZ_STOP_EXIT_STATUS);
    test::expect_common_pair_stops(kPlugin, "ZDIR.BIN", small_set().directory);
    // A four-byte wrong signature, and a directory cut to two bytes.
    for (const Bytes &head : {Bytes{0x33, 0xAC, 0x03, 0x01}, Bytes{0x33, 0xAC}}) {
        samples::ZdirSet set = small_set();
        std::copy(head.begin(), head.end(), set.directory.begin());
        if (head.size() < 4)
            set.directory.resize(head.size()); // a directory shorter than the signature
        test::expect_extract_stops(open_set(set), "Code 101a - invalid file header .*/tables/ZDIR.BIN\n");
    }
    // A part number naming a part file that does not exist.
    samples::ZdirSet set = small_set();
    // Entry 1's part word set to 7, while the set has only parts 0 to 2.
    samples::put_le32_at(set.directory, 24 + 4, 7);
    test::expect_extract_stops(open_set(set), "Code 201a - Error!!! Opening .*/data/ZZDATA7.BIN\n");
    // Names without a part digit before a three-letter extension.
    for (const char *name : {"ZZDATAX.BIN", "ZZDATA0", "ZZDATA0.BI", "0.BI"}) {
        PairFixture f(kPlugin, name, small_set().parts[0], "ZDIR.BIN", small_set().directory);
        test::expect_extract_stops(f, std::string("Code 101b - no part digit in .*/data/") + name +
                                          ": part files are named like ZZDATA0.BIN\n");
    }
    // Relink lines the directory cannot take.
    PairFixture f = open_set(small_set());
    f.extract();
    test::write_text(f.relinkList(), "00000800|00000001|00000008|00000000|file0000.dat\r\n"
                                     "00000801|00000001|00000020|00000000|file0001.dat\r\n");
    EXPECT_EXIT(f.rebuild(), exits,
                "Code 409 - bad relink line 2 in .*: the offset 0x00000801 is not a multiple of 2048 bytes");
    // Position 2 lies before byte 8 of entry 0.
    test::write_text(f.relinkList(), "00000800|00000001|00000002|00000000|file0000.dat\r\n");
    EXPECT_EXIT(f.rebuild(), exits, "Code 409 - bad relink line 1 in .*: the table position 0x00000002 lies before its entry");
    test::write_text(f.relinkList(), "00000800|00000001|00000008|0000000A|file0000.dat\r\n");
    EXPECT_EXIT(f.rebuild(), exits, "Code 409 - bad relink line 1 in .*: the part number 10 is not one of 0 to 9");
    test::write_text(f.relinkList(), "00000800|00000001|00000008|file0000.dat\r\n");
    EXPECT_EXIT(f.rebuild(), exits, "Code 409 - bad relink line 1 in .*: it is not in the form");
    // After every refused relink list, no rebuilt directory is left behind.
    EXPECT_FALSE(fs::exists(f.rebuiltTable()));
}

TEST(Pack02DeathTest, DamagedDirectoriesStopAndLeaveTheWorkFilesAlone)
{
    struct Case {
        const char *what;
        std::function<void(Bytes &)> apply;
        std::string detail;
    } cases[] = {
        {"a part number beyond the digit", [](Bytes &d) { samples::put_le32_at(d, 24 + 4, 10); },
         "entry 1 names part 10, but part numbers run from 0 to 9"},
        {"a member past the end of its part file", [](Bytes &d) { samples::put_le32_at(d, 24 + 16, 3001); },
         "entry 1 .0xBB9 bytes at 0x0. reaches past the end of .*/data/ZZDATA1.BIN"},
        {"an offset far past the part file", [](Bytes &d) { samples::put_le32_at(d, 48 + 8, 0xFFFFFFFF); },
         "entry 2 .0x5 bytes at 0x7FFFFFFF800. reaches past the end of .*/data/ZZDATA0.BIN"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        samples::ZdirSet set = small_set();
        c.apply(set.directory);
        test::expect_extract_stops(open_set(set), "Code 109 - damaged table in .*/tables/ZDIR.BIN: " + c.detail);
    }
}

TEST(Pack02, AnEmptyDirectoryListsNothing)
{
    samples::ZdirSet set = small_set();
    // 23 bytes is less than one 24-byte entry, so nothing is listed and the record file is empty.
    set.directory.resize(23);
    PairFixture f = open_set(set);
    f.extract();
    EXPECT_EQ(test::read_text(f.lbaList()), "");
    EXPECT_EQ(samples::read_file(f.recordFile()).size(), 0u);
}

TEST(Pack02, UnpackThroughASecondPartEditRepackAndTheRebuiltSetListsEveryMember)
{
    std::vector<PartMember> members = {{0, content("xDFP", 0, 0)},
                                       {1, samples::pattern_bytes(3000, 2)},
                                       {2, content("\x00\x40\x13\x80", 0, 0, 48, "data/car.bin")},
                                       {0, samples::pattern_bytes(4100, 4)},
                                       {2, samples::pattern_bytes(7, 5)}};
    // Opening part 1 rather than part 0 checks that repack gathers members from every part.
    PairFixture f = open_set(samples::make_zdir(members, 3), 1); // the user opens ZZDATA1.BIN
    f.unpack();
    // Every member in the member folder of its own part file.
    EXPECT_EQ(samples::read_file(f.bigDir() / "@ZZDATA0.BIN/file0000.xDFP"), members[0].data);
    EXPECT_EQ(samples::read_file(f.bigDir() / "@ZZDATA1.BIN/file0001.dat"), members[1].data);
    EXPECT_EQ(samples::read_file(f.bigDir() / "@ZZDATA2.BIN/data/file0002_car.bin"), members[2].data);
    EXPECT_EQ(samples::read_file(f.bigDir() / "@ZZDATA2.BIN/file0004.dat"), members[4].data);

    // Member 1 grows from 3000 to 10000 bytes, and member 3 shrinks from 4100 to 33.
    members[1].data = samples::pattern_bytes(3000 + 7000, 6); // grown by several kilobytes
    members[3].data = samples::pattern_bytes(33, 7);          // shrunk
    samples::write_file(f.bigDir() / "@ZZDATA1.BIN/file0001.dat", members[1].data);
    samples::write_file(f.bigDir() / "@ZZDATA0.BIN/file0003.dat", members[3].data);
    f.repack();

    // One rebuilt archive, named after the opened part file, holds every member; the directory names that part file.
    const Bytes directory = samples::read_file(f.rebuiltTable());
    const Bytes rebuilt = samples::read_file(f.rebuiltBig());
    // Every entry now names part 1, the number in the opened file's name, since all members sit in
    // the one rebuilt archive.
    for (std::size_t i = 0; i < members.size(); ++i)
        EXPECT_EQ(samples::le32_at(directory, 24 * i + 4), 1u) << i;
    // Every part number resolves to the single rebuilt archive.
    std::vector<Bytes> read = samples::parse_zdir(directory, [&](uint32_t) -> const Bytes & { return rebuilt; });
    ASSERT_EQ(read.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        EXPECT_EQ(read[i], members[i].data) << i;

    // The plug-in's own Extract LBA on the rebuilt pair.
    test::call_lba(kPlugin, "EXTRACTLBA", f.bigDir().string() + "/", "NEW-ZZDATA1.BIN", f.tableDir().string() + "/",
                   "NEW-ZDIR.BIN");
    // Offsets follow sizes rounded up to sectors: 0x800 + 0x2710 = 0x2F10 becomes 0x3000. Member
    // 2's 0x3D is 61 bytes: 48 bytes up to its path, 12 characters of "data/car.bin" and the NUL.
    EXPECT_EQ(test::read_text(f.tableDir() / "NEW-ZDIR.BIN-LBA.TXT"),
              "00000000|00000010|00000008|00000001|file0000.xDFP\r\n"
              "00000800|00002710|00000020|00000001|file0001.dat\r\n"
              "00003000|0000003D|00000038|00000001|data\\file0002_car.bin\r\n" // part file 1 now: named by its path
              "00003800|00000021|00000050|00000001|file0003.dat\r\n"
              "00004000|00000007|00000068|00000001|file0004.dat\r\n");
}
