// The plug-ins whose table lies inside the big file, each taken through the
// whole workflow: quarry-cli unpack, a member grown by several kilobytes and
// another shrunk, quarry-cli repack, and the rebuilt archive read back both by
// the test's own reader and by the plug-in's own Extract LBA. The plug-ins
// differ only in the data of their case. Then what Rebuild LBA and Extract
// LBA do to a table in the big file, case by case.
#include "quarry/frame/worklist.hpp"
#include "quarry/platform.h"
#include "samples/arc.hpp"
#include "samples/dat.hpp"
#include "samples/ps2pak.hpp"
#include "samples/sound.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sstream>
#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::Member;

namespace {

struct RoundTrip {
    const char *plugin;
    std::string archiveName;
    std::vector<Member> members;                     // as stored in the archive
    std::function<Bytes(const std::vector<Member> &)> make;
    std::function<std::vector<Member>(const Bytes &)> read;
    std::vector<std::string> listed;                 // the member file names Extract LBA gives
    // Indexes into both members and listed, so one index names the member and its extracted file.
    // The test replaces the grown member's data with a different pattern 7000 bytes longer. It
    // cuts the shrunk member to a third of its size.
    std::size_t grown, shrunk;                       // which members the user edits
};

// `count` members named <prefix>0000<suffix>, …; the third is empty.
std::vector<Member> numbered(const std::string &prefix, std::size_t count, const std::string &suffix)
{
    std::vector<Member> members;
    for (std::size_t i = 0; i < count; ++i) {
        // "%04zu" pads to four digits; eight bytes leave room for counts up to 10000000, and
        // snprintf cuts anything longer rather than overrun.
        char number[8];
        std::snprintf(number, sizeof number, "%04zu", i);
        members.push_back({prefix.empty() && suffix.empty() ? "" : prefix + number + suffix,
                           i == 2 ? Bytes{} : samples::pattern_bytes(1000 + 2500 * i, static_cast<uint32_t>(20 + i))});
    }
    return members;
}

std::vector<RoundTrip> cases()
{
    // The third member has neither name nor data; Extract LBA lists it as the extension alone
    // (".xmv", ".dat"). The space in "intro movie" becomes an underscore in the listed name.
    const std::vector<Member> movies = {{"intro movie", samples::pattern_bytes(3000, 1)},
                                        {"credits", samples::pattern_bytes(5000, 2)},
                                        {"", {}},
                                        {"ending", samples::pattern_bytes(700, 3)}};
    // pack05 lists each member with its four-digit index in front of the file name and spaces as
    // underscores: "SOUND/a b.at3" becomes "SOUND/0000-a_b.at3".
    const std::vector<Member> tracks = {{"SOUND/a b.at3", samples::pattern_bytes(3000, 4)},
                                        {"SOUND/c.at3", samples::pattern_bytes(9000, 5)},
                                        {"TEX/d.gim", {}},
                                        {"TEX/e.gim", samples::pattern_bytes(2048, 6)}};
    // Each case names which member grows and which shrinks. For pack05, the empty "TEX/d.gim"
    // grows to 7000 bytes and "SOUND/c.at3" shrinks from 9000 to 3000.
    return {
        {"pack05", "F1.DAT", tracks, [](const std::vector<Member> &m) { return samples::make_psp_dat(m); },
         [](const Bytes &a) { return samples::parse_psp_dat(a).members; },
         {"SOUND/0000-a_b.at3", "SOUND/0001-c.at3", "TEX/0002-d.gim", "TEX/0003-e.gim"}, 2, 1},
        {"pack08", "MOVIES.ARC", movies, samples::make_movie_arc, samples::parse_movie_arc,
         {"intro_movie.xmv", "credits.xmv", ".xmv", "ending.xmv"}, 0, 1},
        {"pack18", "HOUSE.ARC", movies, samples::make_table_arc,
         [](const Bytes &a) { return samples::parse_table_arc(a).members; },
         {"intro_movie.dat", "credits.dat", ".dat", "ending.dat"}, 1, 3},
        // Member offsets from the data base; "M" in the name numbers the members.
        {"pack07", "LEVLM1.PAK", numbered("", 4, ""), samples::make_ps2_pak,
         [](const Bytes &a) {
             samples::Ps2Pak pak = samples::parse_ps2_pak(a);
             // The data base stays at 0x800 however the members change size.
             EXPECT_EQ(pak.dataBase, 0x800u);
             std::vector<Member> read;
             for (Bytes &data : pak.members)
                 read.push_back({"", std::move(data)});
             return read;
         },
         {"file0000.DAT", "file0001.DAT", "file0002.DAT", "file0003.DAT"}, 0, 1},
        // Offsets from the data start, and both chunk sizes rewritten.
        {"pack11", "MUSIC.RWS", numbered("MUSIC_", 4, ".vag"),
         [](const std::vector<Member> &m) { return samples::make_rws("MUSIC", m); },
         [](const Bytes &a) {
             samples::Rws rws = samples::parse_rws(a);
             // The rebuilt archive's header words must follow its new size: the chunk counts all
             // but the first 12 bytes, and the data chunk all but the first 2048.
             EXPECT_EQ(rws.chunkSize, a.size() - 12);
             EXPECT_EQ(rws.dataChunkSize, a.size() - 2048);
             return rws.members;
         },
         {"MUSIC_0000.vag", "MUSIC_0001.vag", "MUSIC_0002.vag", "MUSIC_0003.vag"}, 3, 1},
        // Size and offset 20 bytes apart, and the data start and length rewritten.
        {"pack17", "SFX.VAG", numbered("file", 4, ".WAV"), samples::make_vag_bank,
         [](const Bytes &a) {
             samples::VagBank bank = samples::parse_vag_bank(a);
             // The data start stays at 0x800, and the data length covers every byte after it.
             EXPECT_EQ(bank.dataStart, 0x800u);
             EXPECT_EQ(bank.dataLength, a.size() - 0x800);
             return bank.members;
         },
         {"file0000.WAV", "file0001.WAV", "file0002.WAV", "file0003.WAV"}, 1, 0},
    };
}

// Parses each line of an LBA list into a ListLine. The trailing CR is stripped so that CR LF and
// LF lists parse alike. A line that fails to parse is recorded as a test failure but still pushed,
// so the counts checked by callers stay line for line. Empty text gives no lines, and a final
// newline adds none.
std::vector<ListLine> list_lines(const std::string &text)
{
    std::vector<ListLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ListLine parsed;
        EXPECT_EQ(parse_list_line(line, 3, parsed), LineParse::Ok) << line;
        lines.push_back(parsed);
    }
    return lines;
}

} // namespace

TEST(TableInArchive, UnpackEditRepackAndReadTheRebuiltArchiveBack)
{
    for (const RoundTrip &c : cases()) {
        SCOPED_TRACE(c.plugin);
        std::vector<Member> edited = c.members;
        // The new pattern seed changes the contents as well as the size. For example, "intro
        // movie" goes from 3000 to 10000 bytes.
        edited[c.grown].data = samples::pattern_bytes(edited[c.grown].data.size() + 7000, 9);
        // Integer division: 5000 bytes become 1666, and 1000 become 333.
        edited[c.shrunk].data.resize(edited[c.shrunk].data.size() / 3);
        test::ScratchDir dir;
        // The edits are keyed by the listed file names, so the CLI finds each file under the
        // plug-in's own naming.
        const test::Repacked r = test::unpack_edit_repack(
            dir, c.plugin, c.archiveName, c.make(c.members),
            {{c.listed[c.grown], edited[c.grown].data}, {c.listed[c.shrunk], edited[c.shrunk].data}});
        ASSERT_FALSE(r.rebuilt.empty());
        // The member folder "@<archive>" must hold the edited bytes for the two edited members and
        // the unpacked bytes for the rest.
        for (std::size_t i = 0; i < c.members.size(); ++i)
            EXPECT_EQ(samples::read_file(dir / ("@" + c.archiveName) / c.listed[i]), edited[i].data) << c.listed[i];

        const Bytes &rebuilt = r.rebuilt;
        // The test's own reader must find every member, in the original order, with its edited
        // name and data.
        const std::vector<Member> read = c.read(rebuilt);
        ASSERT_EQ(read.size(), edited.size());
        for (std::size_t i = 0; i < edited.size(); ++i) {
            EXPECT_EQ(read[i].name, edited[i].name) << i;
            EXPECT_EQ(read[i].data, edited[i].data) << i;
        }

        // The plug-in's own Extract LBA finds every edited member in the rebuilt archive.
        const std::vector<ListLine> lines = list_lines(r.rebuiltList);
        ASSERT_EQ(lines.size(), edited.size());
        for (std::size_t i = 0; i < edited.size(); ++i) {
            std::string name = lines[i].name;
            std::replace(name.begin(), name.end(), '\\', '/');
            // Listed names may use backslashes or begin with one. After replacement, substr(1)
            // drops a leading slash and substr(0) keeps the name whole.
            EXPECT_EQ(name.substr(name.front() == '/'), c.listed[i]);
            ASSERT_LE(uint64_t(lines[i].offset) + lines[i].size, rebuilt.size()) << i;
            EXPECT_EQ(Bytes(rebuilt.begin() + lines[i].offset, rebuilt.begin() + lines[i].offset + lines[i].size),
                      edited[i].data)
                << i;
        }
    }
}

namespace {

// An archive, a relink list for it, and the table positions of the entries
// its lines set.
struct PatchCase {
    const char *plugin;
    std::string name;
    Bytes archive;
    std::string relink;
    std::vector<std::size_t> entries; // the entry each line sets: the offset word, then the size word
};

std::vector<PatchCase> patch_cases()
{
    return {
        // A line with a lower-case table position; three lines for three entries.
        {"pack06", "A.PAK",
         samples::make_pak({{"first file.bin", samples::pattern_bytes(10, 1)},
                            {"DATA\\SECOND.BIN", samples::pattern_bytes(3000, 2)},
                            {"third", {}}}),
         "00000800|00001388|0000008C|first_file.bin\r\n"
         "00002000|00000001|0000009c|DATA\\SECOND.BIN\r\n"
         "00002800|00000000|000000AC|third\r\n",
         {140, 156, 172}},
        // Entries at 0x18 (8 + 11 + 1 + 12 bytes), 0x38 (an empty name: 21
        // bytes) and 0x4D; two lines only: the third entry keeps what it had.
        {"pack08", "M.ARC",
         samples::make_movie_arc({{"intro movie", samples::pattern_bytes(3000, 1)},
                                  {"", samples::pattern_bytes(10, 2)},
                                  {"END", {}}}),
         "00000800|00002000|00000018|intro_movie.xmv\r\n"
         "00002800|00000001|00000038|.xmv\r\n",
         {0x18, 0x38}},
    };
}

} // namespace

// For each case, the original archive is written as the rebuilt file and Rebuild LBA is run with
// the case's relink list. Only bytes inside the named entries may differ afterwards, and the
// archive size must not change.
TEST(TableInArchive, RebuildLbaChangesExactlyEightBytesPerRelinkLine)
{
    for (const PatchCase &c : patch_cases()) {
        SCOPED_TRACE(c.plugin);
        test::ArchiveFixture f(c.plugin, c.name, c.archive);
        f.extract();
        // Rebuild LBA patches the rebuilt file in place. Starting it as an exact copy makes every
        // difference the patch's own.
        samples::write_file(f.rebuilt(), f.archive);
        test::write_text(f.relinkList(), c.relink);
        f.rebuild();
        const Bytes rebuilt = samples::read_file(f.rebuilt());
        ASSERT_EQ(rebuilt.size(), f.archive.size());
        // Collects each entry byte that differs. Matching differing_offsets shows no byte outside
        // the entries moved. An entry byte whose new value equals its old one is in neither list,
        // so at most eight bytes change per line.
        std::vector<std::size_t> changed;
        for (std::size_t entry : c.entries)
            for (std::size_t i = 0; i < 8; ++i)
                if (rebuilt[entry + i] != f.archive[entry + i])
                    changed.push_back(entry + i);
        EXPECT_EQ(test::differing_offsets(f.archive, rebuilt), changed);
        const std::vector<ListLine> lines = list_lines(c.relink);
        ASSERT_EQ(lines.size(), c.entries.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // For example, pack06's first line leaves 0x800 at byte 140 and 0x1388 at byte 144.
            EXPECT_EQ(samples::le32_at(rebuilt, c.entries[i]), lines[i].offset) << i;
            EXPECT_EQ(samples::le32_at(rebuilt, c.entries[i] + 4), lines[i].size) << i;
        }
    }
}

// Zero-filled archives of 2048 and 24 bytes hold no entries. Extract LBA must then write an empty
// list and an empty record file.
TEST(TableInArchive, AnArchiveWithoutEntriesListsNothing)
{
    const struct {
        const char *plugin;
        const char *name;
        Bytes archive;
    } cases[] = {{"pack06", "A.PAK", Bytes(2048, 0)}, {"pack08", "M.ARC", Bytes(24, 0)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plugin);
        test::ArchiveFixture f(c.plugin, c.name, c.archive);
        f.extract();
        EXPECT_EQ(test::read_text(f.lbaList()), "");
        EXPECT_EQ(samples::read_file(f.recordFile()).size(), 0u);
    }
}

// The member "..\\..\\escape" would climb two folders up from the member folder. Unpack must exit
// non-zero and name the listed file in its error. The test then checks the scratch folder and its
// parent for the file under either extension.
TEST(TableInArchive, ANameThatClimbsOutOfTheMemberFolderIsRefusedAndNothingIsWrittenOutside)
{
    const std::vector<Member> members = {{"ok", samples::pattern_bytes(5, 1)},
                                         {"..\\..\\escape", samples::pattern_bytes(5, 2)}};
    const struct {
        const char *plugin;
        Bytes archive;
        const char *listed;
    } cases[] = {{"pack08", samples::make_movie_arc(members), "..\\..\\escape.xmv"},
                 {"pack18", samples::make_table_arc(members), "..\\..\\escape.dat"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plugin);
        test::ScratchDir dir;
        std::filesystem::create_directory(dir / "in");
        samples::write_file(dir / "in" / "X.ARC", c.archive);
        test::CliRun unpack = test::run_cli(dir, std::string("unpack --plugin ") + c.plugin + " --big " +
                                                     test::quote((dir / "in/X.ARC").string()));
        EXPECT_NE(unpack.status, 0);
        EXPECT_NE(unpack.err.find(c.listed), std::string::npos) << unpack.err;
        for (const std::filesystem::path &outside : {dir / "escape.xmv", dir / "escape.dat",
                                                     dir.path().parent_path() / "escape.xmv",
                                                     dir.path().parent_path() / "escape.dat"})
            EXPECT_FALSE(std::filesystem::exists(outside)) << outside;
    }
}

namespace {

// The plug-ins that cut their table out into the table copy ("-fat") and
// append it to the rebuilt archive: an archive, a relink list that is right
// for it, and the table positions its lines name.
struct TableCopyCase {
    const char *plugin;
    std::string name;
    Bytes archive;
    // Lines set table positions 0x08 and 0x18 for pack05, and 0x08 and 0x1E for pack18. Both first
    // lines move member a to 0x10, where rebuilt_archive's member bytes begin.
    std::string relink;
};

std::vector<TableCopyCase> table_copy_cases()
{
    return {
        {"pack05", "F1.DAT", samples::make_psp_dat({{"a", samples::pattern_bytes(5, 1)}, {"b", {}}}),
         "00000010|00000200|00000008|0000-a\r\n00000210|00000001|00000018|0001-b\r\n"},
        {"pack18", "H.ARC",
         samples::make_table_arc({{"a", samples::pattern_bytes(100, 1)}, {"b", samples::pattern_bytes(3, 2)}}),
         "00000010|00000200|00000008|a.dat\r\n00000210|00000001|0000001E|b.dat\r\n"},
    };
}

// A rebuilt archive as Rebuild File would leave it: the first 0x10 bytes of
// the archive and 0x300 bytes of members.
Bytes rebuilt_archive(const Bytes &archive)
{
    Bytes rebuilt(archive.begin(), archive.begin() + 0x10);
    const Bytes members = samples::pattern_bytes(0x300, 7);
    rebuilt.insert(rebuilt.end(), members.begin(), members.end());
    return rebuilt;
}

// The table copy lives beside the archive as "<name>-fat".
std::filesystem::path table_copy(const test::ArchiveFixture &f) { return f.dir / (f.name + "-fat"); }

} // namespace

TEST(TableCopyDeathTest, ExtractLbaStopsWhenTheTableCopyCannotBeCreated)
{
    for (const TableCopyCase &c : table_copy_cases()) {
        SCOPED_TRACE(c.plugin);
        test::ArchiveFixture f(c.plugin, c.name, c.archive);
        // A folder already holding the copy's temporary name blocks its creation. Extract LBA must
        // then stop with code 104 and leave no copy, list or record file behind.
        std::filesystem::create_directory(f.dir / (c.name + "-fat.quarry-tmp")); // it cannot be created
        EXPECT_EXIT(f.extract(), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                    "Code 104 - Error Opening .*/" + c.name + "-fat\n");
        EXPECT_FALSE(std::filesystem::exists(table_copy(f)));
        EXPECT_FALSE(std::filesystem::exists(f.lbaList()));
        EXPECT_FALSE(std::filesystem::exists(f.recordFile()));
    }
}

TEST(TableCopyDeathTest, ASecondRebuildLbaStopsWith403AndLeavesTheRebuiltArchiveAlone)
{
    for (const TableCopyCase &c : table_copy_cases()) {
        SCOPED_TRACE(c.plugin);
        test::ArchiveFixture f(c.plugin, c.name, c.archive);
        f.extract();
        samples::write_file(f.rebuilt(), rebuilt_archive(c.archive));
        test::write_text(f.relinkList(), c.relink);
        f.rebuild();
        const Bytes once = samples::read_file(f.rebuilt());
        EXPECT_EQ(samples::le32_at(once, 0), 0x310u);
        EXPECT_FALSE(std::filesystem::exists(table_copy(f)));
        EXPECT_EXIT(f.rebuild(), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                    "Code 403 - Error Opening .*/" + c.name + "-fat\n");
        EXPECT_EQ(samples::read_file(f.rebuilt()), once);
    }
}

TEST(TableCopyDeathTest, RefusedRebuildsLeaveTheRebuiltArchiveAndTheTableCopyAsTheyWere)
{
    const auto exits = testing::ExitedWithCode(QZ_STOP_EXIT_STATUS);
    for (const TableCopyCase &c : table_copy_cases()) {
        SCOPED_TRACE(c.plugin);
        test::ArchiveFixture f(c.plugin, c.name, c.archive);
        f.extract();
        // The copy as Extract LBA left it, which each refusal must leave untouched.
        const Bytes copy = samples::read_file(table_copy(f));
        const Bytes rebuilt = rebuilt_archive(c.archive);
        struct Refusal {
            const char *what;
            Bytes rebuilt;
            std::string relink;
            std::function<void()> during; // in the plug-in's process, before it runs
            std::string message;
        } refusals[] = {
            {"a table position past the end of the copy", rebuilt,
             c.relink + "00000001|00000001|FFFFFFF0|x\r\n", [] {},
             "Code 409 - bad relink line 3 in .*: table position 0xFFFFFFF0 lies outside .*-fat"},
            {"a rebuilt archive too short for the first word", Bytes{1, 2, 3}, c.relink, [] {},
             "Code 410 - the table cannot be appended to .*NEW-" + c.name +
                 ": it is shorter than the 4-byte word that points at the table"},
#ifndef _WIN32
            {"a disk that fills up while the table is appended", rebuilt, c.relink,
             [&] {
                 // With SIGXFSZ ignored, a write past the limit fails with an error instead of
                 // killing the child. The plug-in can then report code 401.
                 std::signal(SIGXFSZ, SIG_IGN);
                 // The limit lets the rebuilt file grow by only six bytes, so appending the table
                 // fails partway.
                 const rlim_t limit = rebuilt.size() + 6;
                 const rlimit r{limit, limit};
                 setrlimit(RLIMIT_FSIZE, &r);
             },
             "Code 401 - Error Opening .*NEW-" + c.name + "\n"},
#endif
        };
        for (const Refusal &r : refusals) {
            SCOPED_TRACE(r.what);
            // Each refusal starts from its own rebuilt file, relink list and record file. An
            // earlier refusal therefore cannot leave state for the next.
            samples::write_file(f.rebuilt(), r.rebuilt);
            test::write_text(f.relinkList(), r.relink);
            // The record file counts three lines at most.
            samples::write_file(f.recordFile(), Bytes(36, 0));
            EXPECT_EXIT((r.during(), f.rebuild()), exits, r.message);
            // Refused runs must change neither the rebuilt archive nor the table copy.
            EXPECT_EQ(samples::read_file(f.rebuilt()), r.rebuilt);
            EXPECT_EQ(samples::read_file(table_copy(f)), copy);
        }
    }
}
