// The PSP DAT plug-in with a trailing file table, loaded and called the way
// the host calls it.
#include "quarry/platform.h"
#include "samples/dat.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::DatNameRecord;
using quarry::samples::Member;
using quarry::test::ArchiveFixture;

namespace {

// Plug-in name handed to every fixture and stop helper in this file.
const char kPlugin[] = "pack05";

// Members at 0x800, 0x1000 and 0x2000, the FAT at 0x2000 (the last member is
// empty): entries at FAT offsets 8, 0x18 and 0x28, the name record count at
// 0x38, the records from 0x44, the pool from 0x40 + 8 * K.
std::vector<Bytes> three_members()
{
    // Sizes 10 (0xA), 3000 (0xBB8) and 0 bytes; these are the values that make up the size column
    // of every expected list below.
    return {samples::pattern_bytes(10, 1), samples::pattern_bytes(3000, 2), {}};
}
// The FAT begins at the same offset as the empty last member. That is why the third list line and
// the FAT copy both start at 0x2000.
constexpr std::size_t kFat = 0x2000;

// Every archive here is named F1.DAT, so the work files are F1.DAT-fat, the LBA list and the
// record file that derive from that name.
ArchiveFixture dat(const Bytes &archive) { return ArchiveFixture(kPlugin, "F1.DAT", archive); }

// Extracts the three fixed members with a given name record stream and returns only the list text,
// so each case differs in naming alone.
std::string listed(const std::vector<DatNameRecord> &records)
{
    ArchiveFixture f = dat(samples::make_psp_dat(three_members(), records));
    f.extract();
    return test::read_text(f.lbaList());
}

} // namespace

TEST(Pack05, DescribesItself)
{
    // The filter string ends each description and each pattern with a \x01 byte. The remaining
    // values are what expect_exports requires the plug-in to report.
    test::expect_exports(kPlugin, std::string("DAT File(*.DAT)\x01*.DAT\x01" "All files (*.*)\x01*.*\x01"),
                         "PSP F1 *.DAT", 2048, 1, false);
}

TEST(Pack05, ExtractLbaListsEveryEntryAndCutsTheFatOut)
{
    using samples::dat_file_record;
    using samples::dat_folder_record;
    ArchiveFixture f = dat(samples::make_psp_dat(
        three_members(), {dat_folder_record("SOUND"), dat_file_record(0, "a.at3"), dat_file_record(1, "b.at3"),
                          dat_folder_record("TEX"), dat_file_record(2, "c.gim")}));
    f.extract();
    // Each line is offset|size|table position|name in eight-digit hex. The table position is the
    // entry's FAT offset (8, 0x18, 0x28, sixteen bytes apart). The name is the current folder, the
    // four-digit entry number, a dash and the record's file name.
    EXPECT_EQ(test::read_text(f.lbaList()), "00000800|0000000A|00000008|\\SOUND\\0000-a.at3\r\n"
                                            "00001000|00000BB8|00000018|\\SOUND\\0001-b.at3\r\n"
                                            "00002000|00000000|00000028|\\TEX\\0002-c.gim\r\n");
    // One record per member, at its offset in the archive.
    EXPECT_EQ(test::record_positions(f.recordFile()), (std::vector<uint32_t>{0x800, 0x1000, 0x2000}));
    // Extraction copies the whole FAT, from kFat to the end of the archive, into F1.DAT-fat. The
    // rebuild test below reads that copy back.
    EXPECT_EQ(samples::read_file(f.dir / "F1.DAT-fat"), Bytes(f.archive.begin() + kFat, f.archive.end()));
    // The archive itself is only read.
    EXPECT_EQ(samples::read_file(f.big()), f.archive); // never written
}

TEST(Pack05, TheNameRecordStreamSetsFoldersAndNamesFiles)
{
    using samples::dat_file_record;
    using samples::dat_folder_record;
    // what labels a failing case; list is the exact expected LBA text for the three members.
    struct Case {
        const char *what;
        std::vector<DatNameRecord> records;
        std::string list;
    } cases[] = {
        {"no folder record before the first files",
         {dat_file_record(0, "x"), dat_file_record(1, "y"), dat_folder_record("D"), dat_file_record(2, "z")},
         "00000800|0000000A|00000008|0000-x\r\n00001000|00000BB8|00000018|0001-y\r\n"
         "00002000|00000000|00000028|\\D\\0002-z\r\n"},
        {"two folder records in a row: the second one holds",
         {dat_folder_record("A"), dat_folder_record("B"), dat_file_record(0, "x"), dat_file_record(1, "y"),
          dat_file_record(2, "z")},
         "00000800|0000000A|00000008|\\B\\0000-x\r\n00001000|00000BB8|00000018|\\B\\0001-y\r\n"
         "00002000|00000000|00000028|\\B\\0002-z\r\n"},
        {"a record whose link names another file is a folder for this one",
         {dat_file_record(0, "x"), dat_file_record(2, "NOT2"), {1, "ONE"}, dat_file_record(1, "y"),
          dat_file_record(2, "z")},
         "00000800|0000000A|00000008|0000-x\r\n00001000|00000BB8|00000018|\\ONE\\0001-y\r\n"
         "00002000|00000000|00000028|\\ONE\\0002-z\r\n"},
        {"spaces become underscores, separators and dot names cannot leave the member folder",
         {dat_folder_record("my dir"), dat_file_record(0, "a b.bin"), dat_folder_record(".."),
          dat_file_record(1, "..\\..\\up"), dat_folder_record("C:"), dat_file_record(2, "")},
         "00000800|0000000A|00000008|\\my_dir\\0000-a_b.bin\r\n00001000|00000BB8|00000018|\\__\\0001-.._.._up\r\n"
         "00002000|00000000|00000028|\\C_\\0002-\r\n"},
    };
    // Each case builds a fresh archive, so a name from one case cannot leak into the next.
    for (const Case &c : cases)
        EXPECT_EQ(listed(c.records), c.list) << c.what;
}

TEST(Pack05, RebuildLbaSetsTheOffsetAndBothSizeWordsInTheAppendedFat)
{
    // Two members occupy 0x800 and 0x1000 (3000 bytes padded to 0x2000), so the FAT starts at
    // 0x2000.
    std::vector<Member> members = {{"S/a", samples::pattern_bytes(10, 1)}, {"S/b", samples::pattern_bytes(3000, 2)}};
    ArchiveFixture f = dat(samples::make_psp_dat(members));
    f.extract();
    const Bytes copy = samples::read_file(f.dir / "F1.DAT-fat");
    Bytes rebuilt(f.archive.begin(), f.archive.begin() + 0x2000); // the FAT is not part of it
    samples::write_file(f.rebuilt(), rebuilt);
    // New offset and size per entry; the third column is the entry's FAT offset, which tells the
    // rebuild which FAT entry to patch.
    test::write_text(f.relinkList(), "00000800|00001388|00000008|\\S\\0000-a\r\n"
                                     "00002000|00000001|00000018|\\S\\0001-b\r\n");
    f.rebuild();
    const Bytes after = samples::read_file(f.rebuilt());
    // The expected FAT is the saved copy with, per entry, the offset word at the table position
    // and the new size written twice at +4 and +8. For example, entry 1 gets 0x2000 at 0x18 and 1
    // at 0x1C and 0x20.
    Bytes patched = copy;
    for (auto [at, value] : {std::pair{0x08u, 0x800u}, {0x0Cu, 0x1388u}, {0x10u, 0x1388u}, {0x18u, 0x2000u},
                             {0x1Cu, 1u}, {0x20u, 1u}})
        samples::put_le32_at(patched, at, value);
    // The FAT is appended right after the 0x2000 bytes of the rebuilt file.
    ASSERT_EQ(after.size(), 0x2000 + copy.size());
    EXPECT_EQ(Bytes(after.begin() + 0x2000, after.end()), patched);
    // Header word 0 is made to point at the appended FAT, which begins where the rebuilt data
    // ended.
    EXPECT_EQ(samples::le32_at(after, 0), 0x2000u);
    EXPECT_EQ(samples::le32_at(after, 4), samples::le32_at(f.archive, 4)); // the FAT size is kept
    // Apart from the first header word, the rebuilt data before the FAT is left as it was.
    EXPECT_EQ(Bytes(after.begin() + 8, after.begin() + 0x2000), Bytes(rebuilt.begin() + 8, rebuilt.end()));
}

TEST(Pack05DeathTest, EachFailureShowsItsCodeAndExitsNonZero)
{
    // A one-member archive is enough for the shared failure cases.
    test::expect_common_stops(kPlugin, "F1.DAT", samples::make_psp_dat({{"a", samples::pattern_bytes(5, 1)}}));
}

TEST(Pack05DeathTest, HostileTablesStopAndLeaveTheWorkFilesAlone)
{
    using samples::dat_file_record;
    using samples::dat_folder_record;
    // Three entries named by five records: the pool begins at FAT offset
    // 0x40 + 0x28 = 0x68, the first name ("SOUND") at 0x6C.
    const Bytes good = samples::make_psp_dat(
        three_members(), {dat_folder_record("SOUND"), dat_file_record(0, "a.at3"), dat_file_record(1, "b.at3"),
                          dat_folder_record("TEX"), dat_file_record(2, "c.gim")});
    // Each lambda damages a copy of good, and the text is the message expected. Dots stand for the
    // parentheses and .+ for a size that is not pinned. The FAT size cases: 6 leaves no room for
    // the count word at 4..7. Taking one off the real size cuts the last name's NUL. 0x6E ends the
    // FAT two bytes into "SOUND", which starts at 0x6C. Setting the record count at kFat + 0x38 to
    // 4 leaves entry 2 unnamed.
    test::expect_damaged_tables_stop(
        kPlugin, "F1.DAT", good,
        {
            {"a file too short for the header", [](Bytes &a) { a.resize(6); },
             "the FAT size at 0x4 lies past the end of the file"},
            {"a FAT offset past the end", [](Bytes &a) { samples::put_le32_at(a, 0, 0x7FFFFFF0); },
             "the FAT .0x.+ bytes at 0x7FFFFFF0. reaches past the end of the file"},
            {"a FAT size past the end", [](Bytes &a) { samples::put_le32_at(a, 4, 0xFFFFFFFF); },
             "the FAT .0xFFFFFFFF bytes at 0x2000. reaches past the end of the file"},
            {"a FAT too small for its count", [](Bytes &a) { samples::put_le32_at(a, 4, 6); },
             "the entry count at table offset 0x4 lies past the end of the table"},
            {"a count far beyond the FAT", [](Bytes &a) { samples::put_le32_at(a, kFat + 4, 0xFFFFFFFF); },
             "the entry count 4294967295 describes a table longer than the FAT"},
            {"an offset past the end", [](Bytes &a) { samples::put_le32_at(a, kFat + 0x18, 0x7FFFFFF0); },
             "entry 1 .0xBB8 bytes at 0x7FFFFFF0. reaches past the end of the file"},
            {"a member over the header", [](Bytes &a) { samples::put_le32_at(a, kFat + 0x18, 4); },
             "entry 1 overlaps the header at the start of the file"},
            {"name records used up before every entry found its name",
             [](Bytes &a) { samples::put_le32_at(a, kFat + 0x38, 4); },
             "the 4 name records are used up before entry 2 found its name"},
            {"a record count that runs past the FAT",
             [](Bytes &a) { samples::put_le32_at(a, kFat + 0x38, 0x10000000); },
             "the name of name record 0 does not end within the table"},
            {"a FAT that ends right before the last name's NUL",
             [](Bytes &a) { samples::put_le32_at(a, 4, samples::le32_at(a, 4) - 1); },
             "the name of name record 4 does not end within the table and 2047 characters"},
            {"a FAT that ends inside a name", [](Bytes &a) { samples::put_le32_at(a, 4, 0x6E); },
             "the name of name record 0 does not end within the table"},
        });
}
