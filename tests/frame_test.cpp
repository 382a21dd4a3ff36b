#include "quarry/frame/files.hpp"
#include "quarry/frame/hexfield.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/frame/relink.hpp"
#include "quarry/frame/walk.hpp"
#include "quarry/frame/worklist.hpp"
#include "quarry/frame/writers.hpp"
#include "quarry/platform.h"
#include "quarry/system_reason.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

using namespace quarry;
using quarry::test::Bytes;
using quarry::test::ScratchDir;

TEST(HexField, ReadsEightDigitsOfEitherCase)
{
    struct Case {
        const char *text;
        std::optional<uint32_t> value;
    } cases[] = {
        {"0000008C", 0x8Cu},
        {"0000008c", 0x8Cu},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"deadBEEF", 0xDEADBEEFu},
        {"00000800|rest", 0x800u}, // only the first eight count
        {"1234567", std::nullopt}, // too short
        {"0000 08C", std::nullopt},
        {"0000008G", std::nullopt},
        {"-0000001", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(read_hex_field(c.text), c.value) << c.text;
}

TEST(ListLine, FormatsWithCrLfInBothLayouts)
{
    EXPECT_EQ(format_list_line(0x10, 0x800, 0x44, "DATA\\A.BIN"), "00000010|00000800|00000044|DATA\\A.BIN\r\n");
    EXPECT_EQ(format_list_line(0xABCDEF, 1, 2, 3, "X"), "00ABCDEF|00000001|00000002|00000003|X\r\n");
}

TEST(ListLine, ParsesThreeAndFourFieldLines)
{
    struct Case {
        const char *text;
        int fields;
        LineParse result;
        uint32_t offset, size, position, part;
        const char *name;
    } cases[] = {
        {"00000010|00000800|00000044|DATA\\A.BIN", 3, LineParse::Ok, 0x10, 0x800, 0x44, 0, "DATA\\A.BIN"},
        {"00000010|00000800|00000044|00000002|B.BIN", 4, LineParse::Ok, 0x10, 0x800, 0x44, 2, "B.BIN"},
        {"0000abcd|00000800|0000009c|a b", 3, LineParse::Ok, 0xABCD, 0x800, 0x9C, 0, "a b"},
        {"00000010|00000800|00000044|", 3, LineParse::Ok, 0x10, 0x800, 0x44, 0, ""},  // empty name
        {"00000010|00000800|00000044", 3, LineParse::Ok, 0x10, 0x800, 0x44, 0, ""},   // no name column at all
        {"00000010|00000800|000000", 3, LineParse::Malformed, 0, 0, 0, 0, ""},        // field 3 cut short
        {"00000010|00000800|00000044|X", 4, LineParse::Malformed, 0, 0, 0, 0, ""},    // four fields wanted
        {"00000010-00000800|00000044|X", 3, LineParse::Malformed, 0, 0, 0, 0, ""},    // wrong separator
        {"0000001Z|00000800|00000044|X", 3, LineParse::Malformed, 0, 0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        ListLine line;
        ASSERT_EQ(parse_list_line(c.text, c.fields, line), c.result) << c.text;
        if (c.result != LineParse::Ok)
            continue;
        EXPECT_EQ(line.offset, c.offset) << c.text;
        EXPECT_EQ(line.size, c.size) << c.text;
        EXPECT_EQ(line.position, c.position) << c.text;
        EXPECT_EQ(line.part, c.part) << c.text;
        EXPECT_EQ(line.name, c.name) << c.text;
    }
}

TEST(ListLine, ReaderAcceptsCrLfAndLf)
{
    ScratchDir dir;
    test::write_text(dir / "l.txt", "A|B\r\nC\n\r\nlast");
    std::FILE *f = std::fopen((dir / "l.txt").string().c_str(), "rb");
    ListReader reader(f);
    std::string line;
    std::vector<std::string> lines;
    while (reader.next(line))
        lines.push_back(line);
    std::fclose(f);
    EXPECT_EQ(lines, (std::vector<std::string>{"A|B", "C", "", "last"}));
}

TEST(ListLine, FieldCountStopsAtTheFirstLineEnd)
{
    ScratchDir dir;
    struct Case {
        const char *text;
        int count;
    } cases[] = {
        {"00000000|00000001|00000002|A\r\n00000000|00000001|00000002|00000000|B\r\n", 3},
        {"00000000|00000001|00000002|00000000|A\n00000000|00000001|00000002|B\n", 4},
        {"", 0},
    };
    for (const Case &c : cases) {
        test::write_text(dir / "l.txt", c.text);
        std::FILE *f = std::fopen((dir / "l.txt").string().c_str(), "rb");
        EXPECT_EQ(count_first_line_fields(f), c.count) << c.text;
        std::fclose(f);
    }
}

TEST(ListLine, NamesFromArchivesCannotBreakTheList)
{
    EXPECT_EQ(list_safe_name("a\r\nb|c\x7f", 0), "a__b_c_");
    EXPECT_EQ(list_safe_name("", 7), "NONAME7.bin");
    EXPECT_EQ(list_safe_name("DATA\\SUB\\X Y.BIN", 0), "DATA\\SUB\\X Y.BIN");
}

TEST(ListLine, AComponentNameCannotAddALevelOrClimbOut)
{
    const std::pair<const char *, const char *> cases[] = {
        {"..", "__"}, {".", "_"}, {"", "_"}, {"C:", "C_"}, {"A\\..\\B", "A_.._B"},
        {"x/y", "x_y"}, {"a|b\n", "a_b_"}, {"..A", "..A"}, {"README.TXT", "README.TXT"},
        {"\x95\\\x8E\xA6", "\x95\\\x8E\xA6"}, // Shift-JIS: 0x5C is the second byte of the first character
        {"\x95\x8E\\", "\x95\x8E_"},           // ... but not here, where 0x8E is a second byte
        {"\x95", "\x95"},
    };
    for (const auto &[name, safe] : cases)
        EXPECT_EQ(member_path_component(name), safe) << name;
}

TEST(Records, AreTwelveBytesWithTheMarker)
{
    ScratchDir dir;
    {
        RecordWriter records((dir / "a.vrn").string());
        records.add(0x800);
        records.add(0x1234);
        records.set_first_position(0x10);
        records.commit();
    }
    Bytes bytes = samples::read_file(dir / "a.vrn");
    Bytes expected = {0x10, 0, 0, 0, 'v', 'o', 'r', 'n', 'v', 'o', 'r', 'n',
                      0x34, 0x12, 0, 0, 'v', 'o', 'r', 'n', 'v', 'o', 'r', 'n'};
    EXPECT_EQ(bytes, expected);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.vrn.quarry-tmp"));
}

TEST(Records, AnUncommittedWorkFileLeavesTheOldOneAlone)
{
    ScratchDir dir;
    test::write_text(dir / "A-LBA.TXT", "old");
    {
        ListWriter list((dir / "A-LBA.TXT").string());
        list.add(1, 2, 3, "X");
    }
    EXPECT_EQ(test::read_text(dir / "A-LBA.TXT"), "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "A-LBA.TXT.quarry-tmp"));
}

// ---- relink loop -------------------------------------------------------------

namespace {

struct RelinkFixture {
    ScratchDir dir;
    Bytes target = Bytes(64, 0xEE);

    PluginPaths paths() const { return PluginPaths(dir.folder().c_str(), "A.BIN", "", "", 1); }

    void write(const std::string &relink, std::size_t records)
    {
        samples::write_file(dir / "NEW-A.BIN", target);
        test::write_text(dir / "A.BIN-relink-LBA.TXT", relink);
        samples::write_file(dir / "A.BIN.vrn", Bytes(12 * records + 5, 0)); // a stray tail does not count
    }
    Bytes result() const { return samples::read_file(dir / "NEW-A.BIN"); }
};

std::string relink_line(uint32_t offset, uint32_t size, uint32_t position)
{
    return format_list_line(offset, size, position, "M");
}

} // namespace

TEST(RelinkLoop, StopsAtTheRecordCountAShortLineOrTheEndOfTheList)
{
    const std::string three = relink_line(0x1000, 0x10, 0) + relink_line(0x2000, 0x20, 8) + relink_line(0x3000, 0x30, 16);
    struct Case {
        const char *what;
        std::string relink;
        std::size_t records;
        std::size_t applied;
    } cases[] = {
        {"as many lines as records", three, 3, 3},
        {"more lines than records", three, 2, 2},
        {"fewer lines than records", three, 9, 3},
        {"a short line ends the loop", relink_line(0x1000, 0x10, 0) + "1234567\r\n" + relink_line(0x3000, 0x30, 16), 3, 1},
        {"an empty line ends the loop", relink_line(0x1000, 0x10, 0) + "\r\n" + three, 9, 1},
        {"LF line ends", "00001000|00000010|00000000|M\n00002000|00000020|00000008|M\n", 2, 2},
        {"lower-case fields", "0000abcd|000000ef|00000000|m\r\n", 1, 1},
        {"no records", three, 0, 0},
    };
    for (const Case &c : cases) {
        RelinkFixture f;
        f.write(c.relink, c.records);
        EXPECT_EQ(relink_into_archive(f.paths(), (f.dir / "NEW-A.BIN").string()), c.applied) << c.what;
        Bytes after = f.result();
        EXPECT_EQ(test::differing_offsets(f.target, after).size() <= 8 * c.applied, true) << c.what;
        EXPECT_EQ(after.size(), f.target.size()) << c.what;
    }
    RelinkFixture f;
    f.write("0000abcd|000000ef|00000004|m\r\n", 1);
    relink_into_archive(f.paths(), (f.dir / "NEW-A.BIN").string());
    Bytes after = f.result();
    EXPECT_EQ(samples::le32_at(after, 4), 0xABCDu);
    EXPECT_EQ(samples::le32_at(after, 8), 0xEFu);
    EXPECT_EQ(test::differing_offsets(f.target, after), (std::vector<std::size_t>{4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(RelinkLoopDeathTest, BadLinesStopBeforeAnythingIsWritten)
{
    struct Case {
        const char *what;
        std::string relink;
        const char *message;
    } cases[] = {
        {"position past the end", relink_line(1, 2, 0) + relink_line(3, 4, 60),
         "Code 409 - bad relink line 2 in .*A.BIN-relink-LBA.TXT: table position 0x0000003C lies outside .*NEW-A.BIN"},
        {"malformed field", relink_line(1, 2, 0) + "0000000X|00000002|00000000|M\r\n",
         "Code 409 - bad relink line 2 in .*: it is not in the form"},
        {"line cut after field 2", relink_line(1, 2, 0) + "00000001|00000002|\r\n", "Code 409 - bad relink line 2"},
    };
    for (const Case &c : cases) {
        RelinkFixture f;
        f.write(c.relink, 5);
        EXPECT_EXIT(relink_into_archive(f.paths(), (f.dir / "NEW-A.BIN").string()),
                    testing::ExitedWithCode(QZ_STOP_EXIT_STATUS), c.message)
            << c.what;
        EXPECT_EQ(f.result(), f.target) << c.what;
    }
}

TEST(RelinkLoopDeathTest, MissingFilesStopWithTheirCodes)
{
    RelinkFixture f;
    f.write(relink_line(1, 2, 0), 1);
    std::filesystem::remove(f.dir / "A.BIN.vrn");
    EXPECT_EXIT(relink_into_archive(f.paths(), (f.dir / "NEW-A.BIN").string()),
                testing::ExitedWithCode(QZ_STOP_EXIT_STATUS), "Code 404- Error Opening .*A.BIN.vrn");
    std::filesystem::remove(f.dir / "A.BIN-relink-LBA.TXT");
    EXPECT_EXIT(relink_into_archive(f.paths(), (f.dir / "NEW-A.BIN").string()),
                testing::ExitedWithCode(QZ_STOP_EXIT_STATUS), "Code 402 - Error Opening .*A.BIN-relink-LBA.TXT");
    std::filesystem::remove(f.dir / "NEW-A.BIN");
    EXPECT_EXIT(relink_into_archive(f.paths(), (f.dir / "NEW-A.BIN").string()),
                testing::ExitedWithCode(QZ_STOP_EXIT_STATUS), "Code 401 - Error Opening .*NEW-A.BIN");
}

TEST(RelinkLoop, OffsetsFromADataBaseTwoSeparateWordsAndHeaderWords)
{
    // The base 0x800 lies at 0; each line writes its size at the table
    // position and its offset from the base 8 bytes further; the header words
    // are set from the target's length (64 bytes) even when no line is read.
    RelinkOptions options(3, [](const ListLine &line) {
        return write_two_words(line.position, line.size, line.position + 8, line.offset);
    });
    options.dataBaseAt = 0;
    options.headerWords = {fixed_word(4, 0x800), length_less(60, 12)};
    for (const std::string &relink : {relink_line(0x2000, 0x30, 16) + relink_line(0x800, 0x40, 20), std::string()}) {
        RelinkFixture f;
        samples::put_le32_at(f.target, 0, 0x800);
        f.write(relink, 2);
        EXPECT_EQ(relink_into_archive(f.paths(), (f.dir / "NEW-A.BIN").string(), options), relink.empty() ? 0u : 2u);
        Bytes after = f.result();
        std::vector<std::size_t> changed = {4, 5, 6, 7};
        if (!relink.empty()) {
            EXPECT_EQ(samples::le32_at(after, 16), 0x30u);
            EXPECT_EQ(samples::le32_at(after, 20), 0x40u);
            EXPECT_EQ(samples::le32_at(after, 24), 0x1800u);
            EXPECT_EQ(samples::le32_at(after, 28), 0u); // a member at the base is stored as 0
            for (std::size_t at = 16; at < 32; ++at)
                changed.push_back(at);
        }
        changed.insert(changed.end(), {60, 61, 62, 63});
        EXPECT_EQ(samples::le32_at(after, 4), 0x800u);
        EXPECT_EQ(samples::le32_at(after, 60), 64u - 12u);
        EXPECT_EQ(test::differing_offsets(f.target, after), changed) << relink;
    }
}

TEST(RelinkLoopDeathTest, OffsetsBelowTheBaseAndHeaderWordsTheTargetCannotHoldStopBeforeAnythingIsWritten)
{
    struct Case {
        const char *what;
        uint32_t base;
        std::vector<HeaderWord> words;
        std::string relink;
        const char *message;
    } cases[] = {
        {"an offset below the base would wrap", 0x800, {}, relink_line(0x800, 1, 8) + relink_line(0x7FF, 1, 16),
         "Code 409 - bad relink line 2 in .*A.BIN-relink-LBA.TXT: offset 0x000007FF lies below the data base "
         "0x00000800 of .*NEW-A.BIN"},
        {"a header word past the end", 0, {fixed_word(61, 1)}, relink_line(1, 2, 8),
         "Code 109 - damaged table in .*NEW-A.BIN: the header word at 0x3D lies past the end of the file"},
        {"a length less more than the length", 0, {length_less(0, 2048)}, relink_line(1, 2, 8),
         "Code 109 - damaged table in .*NEW-A.BIN: the file's length 0x40 less 0x800 does not fit the header word at 0x0"},
    };
    for (const Case &c : cases) {
        RelinkFixture f;
        samples::put_le32_at(f.target, 0, c.base);
        f.write(c.relink, 5);
        RelinkOptions options;
        options.dataBaseAt = 0;
        options.headerWords = c.words;
        EXPECT_EXIT(relink_into_archive(f.paths(), (f.dir / "NEW-A.BIN").string(), options),
                    testing::ExitedWithCode(QZ_STOP_EXIT_STATUS), c.message)
            << c.what;
        EXPECT_EQ(f.result(), f.target) << c.what;
    }
    RelinkFixture f;
    f.write(relink_line(1, 2, 8), 1);
    RelinkOptions options;
    options.dataBaseAt = 62;
    EXPECT_EXIT(relink_into_archive(f.paths(), (f.dir / "NEW-A.BIN").string(), options),
                testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                "Code 109 - damaged table in .*NEW-A.BIN: the data base at 0x3E lies past the end of the file");
    EXPECT_EQ(f.result(), f.target);
}

// ---- two-file table patch ----------------------------------------------------

namespace {
struct TableFixture {
    ScratchDir dir;
    Bytes table = samples::pattern_bytes(100, 9);
    PluginPaths paths() const { return PluginPaths(dir.folder().c_str(), "A.WAD", dir.folder().c_str(), "A.HED", 2); }
    void write(const std::string &relink, std::size_t records)
    {
        samples::write_file(dir / "A.HED", table);
        test::write_text(dir / "A.HED-relink-LBA.TXT", relink);
        samples::write_file(dir / "A.HED.vrn", Bytes(12 * records, 0));
    }
};
} // namespace

TEST(TwoFileTablePatch, PatchesACopyAndLeavesTheTableFileAlone)
{
    TableFixture f;
    f.write(relink_line(0x800, 0x10, 4) + relink_line(0x1000, 0x20, 40) + relink_line(0x2000, 0x30, 80), 2);
    EXPECT_EQ(two_file_table_patch(f.paths()), 2u);
    Bytes copy = samples::read_file(f.dir / "NEW-A.HED");
    EXPECT_EQ(samples::read_file(f.dir / "A.HED"), f.table);
    EXPECT_EQ(samples::le32_at(copy, 4), 0x800u);
    EXPECT_EQ(samples::le32_at(copy, 8), 0x10u);
    EXPECT_EQ(samples::le32_at(copy, 40), 0x1000u);
    EXPECT_EQ(samples::le32_at(copy, 44), 0x20u);
    EXPECT_EQ(test::differing_offsets(f.table, copy).size() <= 16, true);
    EXPECT_EQ(copy.size(), f.table.size());
}

TEST(TwoFileTablePatchDeathTest, AFailureLeavesNoRebuiltTableBehind)
{
    TableFixture f;
    f.write(relink_line(0x800, 0x10, 4), 1);
    std::filesystem::remove(f.dir / "A.HED");
    EXPECT_EXIT(two_file_table_patch(f.paths()), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                "Code 405- Error Opening .*A.HED");
    f.write(relink_line(0x800, 0x10, 96), 1);
    EXPECT_EXIT(two_file_table_patch(f.paths()), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                "Code 409 - bad relink line 1");
    EXPECT_FALSE(std::filesystem::exists(f.dir / "NEW-A.HED"));
    EXPECT_FALSE(std::filesystem::exists(f.dir / "NEW-A.HED.quarry-tmp"));
}

TEST(TwoFileTablePatch, ALineMayKeepBytesBetweenItsWords)
{
    TableFixture f;
    f.write(relink_line(0x800, 0x10, 20), 1);
    RelinkOptions options;
    options.encode = [](const ListLine &line) {
        RelinkWrite w; // offset, then a kept word, then the size; bytes 4 to 7 of the entry stay
        w.position = line.position;
        put_le32(w.bytes, line.offset);
        put_le32(w.bytes + 8, line.size);
        w.length = 12;
        w.keep = 0x00F0;
        return w;
    };
    two_file_table_patch(f.paths(), options);
    Bytes copy = samples::read_file(f.dir / "NEW-A.HED");
    EXPECT_EQ(test::differing_offsets(f.table, copy),
              (std::vector<std::size_t>{20, 21, 22, 23, 28, 29, 30, 31}));
    EXPECT_EQ(samples::le32_at(copy, 20), 0x800u);
    EXPECT_EQ(samples::le32_at(copy, 28), 0x10u);
}

TEST(TwoFileTablePatchDeathTest, ALineTheTableCannotStoreStopsBeforeAnythingIsWritten)
{
    TableFixture f;
    f.write(relink_line(0x800, 0x10, 4) + relink_line(0x1C40, 0x10, 8), 2);
    RelinkOptions options;
    options.encode = [](const ListLine &line) {
        RelinkWrite w = write_offset_and_size(line);
        if (line.offset % 128)
            w.refusal = "the offset is not a multiple of 128";
        return w;
    };
    EXPECT_EXIT(two_file_table_patch(f.paths(), options), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                "Code 409 - bad relink line 2 in .*A.HED-relink-LBA.TXT: the offset is not a multiple of 128");
    EXPECT_FALSE(std::filesystem::exists(f.dir / "NEW-A.HED"));
}

TEST(TwoFileTablePatch, AnAccumulatingPatchGathersTheChangesOfEveryRebuild)
{
    TableFixture f;
    RelinkOptions options;
    options.accumulate = true;
    samples::write_file(f.dir / "NEW-A.HED", {}); // as Extract LBA leaves it
    f.write(relink_line(0x800, 0x10, 4), 1);
    EXPECT_EQ(two_file_table_patch(f.paths(), options), 1u);
    f.write(relink_line(0x1000, 0x20, 40), 1);
    EXPECT_EQ(two_file_table_patch(f.paths(), options), 1u);
    Bytes copy = samples::read_file(f.dir / "NEW-A.HED");
    ASSERT_EQ(copy.size(), f.table.size());
    EXPECT_EQ(samples::le32_at(copy, 4), 0x800u); // the first rebuild's change is still there
    EXPECT_EQ(samples::le32_at(copy, 40), 0x1000u);
    EXPECT_EQ(samples::le32_at(copy, 44), 0x20u);
    EXPECT_EQ(test::differing_offsets(f.table, copy).size(), 16u);
    EXPECT_EQ(samples::read_file(f.dir / "A.HED"), f.table);
}

TEST(TwoFileTablePatchDeathTest, AnAccumulatingPatchNeedsItsFileAndKeepsItOnFailure)
{
    TableFixture f;
    RelinkOptions options;
    options.accumulate = true;
    f.write(relink_line(0x800, 0x10, 4), 1);
    EXPECT_EXIT(two_file_table_patch(f.paths(), options), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                "Code 403 - Error Opening .*NEW-A.HED");
    const Bytes gathered = samples::pattern_bytes(100, 3);
    samples::write_file(f.dir / "NEW-A.HED", gathered);
    f.write(relink_line(0x800, 0x10, 96), 1);
    EXPECT_EXIT(two_file_table_patch(f.paths(), options), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                "Code 409 - bad relink line 1");
    EXPECT_EQ(samples::read_file(f.dir / "NEW-A.HED"), gathered);
}

// ---- reading archives --------------------------------------------------------

// A file that will not open stops with its code line, then the file's path
// with the system's reason; a folder opens on some systems but is refused alike.
TEST(InputFileDeathTest, AFileThatWillNotOpenStopsWithTheSystemsReason)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "folder.bin");
    const std::string missing = (dir / "none.bin").string(), folder = (dir / "folder.bin").string();
    EXPECT_EXIT(InputFile(missing, "Code 101 - Error Opening %s"), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                "Code 101 - Error Opening .*none.bin\n.*none.bin: " + system_reason(ENOENT));
#if defined(_WIN32)
    const std::string folderReason; // Windows refuses to open it, with a reason of its own
#else
    const std::string folderReason = system_reason(EISDIR);
#endif
    EXPECT_EXIT(InputFile(folder, "Code 101 - Error Opening %s"), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                "Code 101 - Error Opening .*folder.bin\n.*folder.bin: " + folderReason);
}

TEST(InputFile, NamesEndAtATerminatorTheLimitOrTheFile)
{
    ScratchDir dir;
    test::write_text(dir / "n.bin", std::string("ABC\0DEF GH", 10));
    InputFile in((dir / "n.bin").string(), "Code 101 - Error Opening %s");
    struct Case {
        uint64_t offset;
        std::size_t max;
        const char *terminators;
        std::string name;
        bool ended;
    } cases[] = {
        {0, 2047, "", "ABC", true},     {4, 2047, " ", "DEF", true},  {4, 2047, "", "DEF GH", false},
        {0, 2, "", "AB", false},        {0, 3, "", "ABC", true},      {10, 2047, "", "", false},
        {99, 2047, "", "", false},
    };
    for (const Case &c : cases) {
        bool ended = !c.ended;
        EXPECT_EQ(in.name_at(c.offset, c.max, c.terminators, ended), c.name) << c.offset << "/" << c.max;
        EXPECT_EQ(ended, c.ended) << c.offset << "/" << c.max;
    }
}

TEST(InputFileDeathTest, AReadPastTheEndStopsWithTheDamagedTableMessage)
{
    ScratchDir dir;
    test::write_text(dir / "n.bin", "1234");
    InputFile in((dir / "n.bin").string(), "Code 101 - Error Opening %s");
    EXPECT_EQ(in.le32(0, "the count"), 0x34333231u);
    EXPECT_EXIT(in.le32(1, "the entry count"), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                "Code 109 - damaged table in .*n.bin: the entry count at 0x1 lies past the end of the file");
}

// ---- tables without a count ----------------------------------------------------

TEST(NumberedNames, TheNumberHasAtLeastFourDigits)
{
    EXPECT_EQ(numbered_name("file", 7, ".dat"), "file0007.dat");
    EXPECT_EQ(numbered_name("", 12345, "-x"), "12345-x");
    EXPECT_EQ(listed_path_name("my dir/a b.bin"), "my_dir\\a_b.bin");
}

TEST(WalkEntriesDeathTest, AWalkEndsAtItsLastEntryOrStopsAtTheEndOfTheFile)
{
    ScratchDir dir;
    samples::write_file(dir / "t.bin", Bytes(40, 0));
    InputFile table((dir / "t.bin").string(), "Code 101 - Error Opening %s");
    std::vector<uint64_t> seen;
    EXPECT_EQ(walk_entries(table, 4, "end entry",
                           [&](uint64_t at) {
                               seen.push_back(at);
                               return at == 24 ? NextEntry::end() : NextEntry::at(at + 10);
                           }),
              3u);
    EXPECT_EQ(seen, (std::vector<uint64_t>{4, 14, 24}));

    const auto exits = testing::ExitedWithCode(QZ_STOP_EXIT_STATUS);
    const std::string noEnd = "Code 109 - damaged table in .*t.bin: the table has no end entry before the end of the file";
    EXPECT_EXIT(walk_entries(table, 0, "end entry", [](uint64_t at) { return NextEntry::at(at + 10); }), exits, noEnd);
    EXPECT_EXIT(walk_entries(table, 0, "end entry", [](uint64_t at) { return NextEntry::at(at); }), exits, noEnd);
    EXPECT_EXIT(walk_entries(table, 40, "end entry", [](uint64_t) { return NextEntry::end(); }), exits, noEnd);
}

TEST(InputFileDeathTest, FindsBytesAndNamesThatMustEnd)
{
    ScratchDir dir;
    Bytes bytes(10000, 0);
    bytes[5000] = 0x5C;
    bytes.back() = 0xFF;
    samples::write_file(dir / "f.bin", bytes);
    InputFile in((dir / "f.bin").string(), "Code 101 - Error Opening %s");
    EXPECT_EQ(in.find_if(0, [](unsigned char c) { return c == 0x5C; }), 5000u); // across read blocks
    EXPECT_EQ(in.find_if(5001, [](unsigned char c) { return c == 0x5C; }), 10000u);
    EXPECT_EQ(in.find_if(20000, [](unsigned char c) { return c != 0; }), 10000u);
    EXPECT_TRUE(in.ends_with("\xFF"));
    EXPECT_FALSE(in.ends_with(std::string(10001, '\0')));
    EXPECT_EQ(in.terminated_name(4999, 10, "the name"), "");
    EXPECT_EXIT(in.terminated_name(9999, 2047, "the name"), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                "the name at 0x270F has no NUL within 2048 bytes or before the end of the file");
}

TEST(InputFileDeathTest, AMemberOfAnotherFilesTableIsCheckedAgainstItsHolder)
{
    ScratchDir dir;
    test::write_text(dir / "data.bin", "12345678");
    InputFile data((dir / "data.bin").string(), "Code 101 - Error Opening %s");
    require_member_in("T.DIR", &data, 4, 4, "entry 0");
    require_member_in("T.DIR", nullptr, 0xFFFFF000, 0x1000, "entry 0");
    const auto exits = testing::ExitedWithCode(QZ_STOP_EXIT_STATUS);
    EXPECT_EXIT(require_member_in("T.DIR", &data, 4, 5, "entry 2"), exits,
                "Code 109 - damaged table in T.DIR: entry 2 .0x5 bytes at 0x4. reaches past the end of .*data.bin\n");
    EXPECT_EXIT(require_member_in("T.DIR", nullptr, 0x100000000ull, 0, "entry 3"), exits,
                "Code 109 - damaged table in T.DIR: entry 3 .0x0 bytes at 0x100000000. lies beyond what a 32-bit "
                "list field holds");
    EXPECT_EXIT(data.require_member(9, 0, "entry 1"), exits,
                "Code 109 - damaged table in .*data.bin: entry 1 .0x0 bytes at 0x9. reaches past the end of the file");
}

TEST(UniqueNames, ANameListedManyTimesIsNumberedInOnePass)
{
    UniqueNames names;
    EXPECT_EQ(names.take("A.BIN"), "A.BIN");
    EXPECT_EQ(names.take("A~1.BIN"), "A~1.BIN");
    EXPECT_EQ(names.take("A.BIN"), "A~2.BIN"); // A~1.BIN is a member's own name
    EXPECT_EQ(names.take("A.BIN"), "A~3.BIN");
    // A hostile table that lists one name 200,000 times: each copy costs one
    // step, not one per copy before it (that took minutes).
    UniqueNames many;
    std::string last;
    for (int i = 0; i < 200000; ++i)
        last = many.take("X");
    EXPECT_EQ(last, "X~199999");
}
