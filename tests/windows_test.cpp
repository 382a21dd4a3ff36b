// What only Windows shows: folders with a drive letter and backslashes, list
// files with CR LF line ends on disk, file names that differ only in letter
// case, and the plug-ins' PE export directory as the host reads it.
#include "host_fixture.hpp"
#include "module_name.hpp"
#include "quarry/frame/worklist.hpp"
#include "quarry/plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::test::HostFixture;

namespace {

std::string backslashed(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The module name as the identity check of a host that takes the export
// directory's relative addresses as file offsets reads it: offset 60 gives
// the PE header h, h + 120 the export directory e (h + 136 in a 64-bit
// file), e + 12 the name.
std::string raw_module_name(const Bytes &file)
{
    auto word = [&](std::size_t at) -> uint32_t {
        if (at + 4 > file.size())
            return 0xFFFFFFFF;
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
               uint32_t(file[at + 3]) << 24;
    };
    const uint32_t h = word(60);
    const bool pe64 = (word(std::size_t(h) + 24) & 0xFFFF) == 0x20B;
    const uint32_t e = word(std::size_t(h) + (pe64 ? 136 : 120));
    const uint32_t m = word(std::size_t(e) + 12);
    if (m == 0xFFFFFFFF || m + 16 > file.size())
        return {};
    return std::string(reinterpret_cast<const char *>(&file[m]), 16);
}

} // namespace

TEST(WindowsPlugins, TheExportDirectoryNamesTheModuleAndOnlyBareEntryPoints)
{
    int plugins = 0;
    for (const auto &entry : std::filesystem::directory_iterator(QUARRY_TEST_PLUGIN_DIR)) {
        if (entry.path().extension() != ".qzv")
            continue;
        ++plugins;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        // Both ways of reading the export directory find the name.
        EXPECT_EQ(read_module_name(path), "vorn_Plugins.qzv");
        EXPECT_EQ(raw_module_name(samples::read_file(entry.path())), "vorn_Plugins.qzv");

        qz_library *library = qz_library_load(path.c_str());
        ASSERT_NE(library, nullptr) << qz_library_last_error_text();
        for (const char *bare : {"EXTRACTLBA", "REBUILDLBA", "OnOpen1", "Onpadding", "Onopencheck", "Onfileid"})
            EXPECT_NE(qz_library_symbol(library, bare), nullptr) << bare;
        // No decorated twin of a callee-clean entry point.
        for (const char *decorated : {"EXTRACTLBA@16", "_EXTRACTLBA@16", "REBUILDLBA@16", "Onpadding@4", "OnOpen1@4"})
            EXPECT_EQ(qz_library_symbol(library, decorated), nullptr) << decorated;
        qz_library_free(library);
    }
    EXPECT_EQ(plugins, 19);
}

// The folder texts as the open dialog gives them on Windows: a drive letter,
// backslashes, a backslash at the end. A member name's backslash becomes a
// subfolder; the list files end their lines with CR LF.
TEST(WindowsPaths, DriveLetterFoldersWithBackslashesCarryTheWholeRoundTrip)
{
    HostFixture f("pack06.qzv", "GAME.PAK", QUARRY_TEST_PLUGIN_DIR);
    f.state.archiveFolder = backslashed(f.dir.folder());
    ASSERT_EQ(f.state.archiveFolder[1], ':');
    ASSERT_EQ(f.state.archiveFolder.back(), '\\');
    std::vector<samples::Member> members = {{"DATA\\SUB\\model.bin", samples::pattern_bytes(3000, 1)},
                                            {"boot.bin", samples::pattern_bytes(10, 2)}};
    samples::write_file(f.file("GAME.PAK"), samples::make_pak(members));

    ASSERT_TRUE(extract_lba(f.context).ok()) << f.observer.messages.back();
    const std::string list = test::read_text(f.file("GAME.PAK-LBA.TXT"));
    EXPECT_EQ(list, format_list_line(0x800, 3000, 0x8C, "DATA\\SUB\\model.bin") +
                        format_list_line(0x1800, 10, 0x9C, "boot.bin"));
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), std::count(list.begin(), list.end(), '\r'));

    ASSERT_TRUE(extract_files(f.context).ok()) << f.observer.messages.back();
    EXPECT_EQ(f.read("@GAME.PAK/DATA/SUB/model.bin"), members[0].data);

    members[0].data.resize(5000, 0x5A);
    samples::write_file(f.file("@GAME.PAK/DATA/SUB/model.bin"), members[0].data);
    ASSERT_TRUE(rebuild_files(f.context).ok()) << f.observer.messages.back();
    const std::string relink = test::read_text(f.file("GAME.PAK-relink-LBA.TXT"));
    EXPECT_NE(relink.find("|00001388|0000008C|DATA\\SUB\\model.bin\r\n"), std::string::npos) << relink;
    ASSERT_TRUE(rebuild_lba(f.context).ok()) << f.observer.messages.back();
    const auto rebuilt = samples::parse_pak(f.read("NEW-GAME.PAK"));
    ASSERT_EQ(rebuilt.size(), 2u);
    EXPECT_EQ(rebuilt[0].data, members[0].data);
    EXPECT_EQ(rebuilt[1].data, members[1].data);
}

// Windows finds a file whatever the letter case of its name: the big file
// opened as "game.pak" is GAME.PAK, and the plug-in picked as "PACK06.QZV"
// is pack06.qzv. The work files take the name as the user gave it.
TEST(WindowsPaths, NamesInAnotherLetterCaseFindTheSameFiles)
{
    HostFixture f("PACK06.QZV", "game.pak", QUARRY_TEST_PLUGIN_DIR);
    samples::write_file(f.file("GAME.PAK"), samples::make_pak({{"a.bin", samples::pattern_bytes(100, 3)}}));
    HostState picked;
    ASSERT_TRUE(f.plugins.pick("PACK06.QZV", picked).ok());
    EXPECT_EQ(picked.openMode, 1);
    ASSERT_TRUE(extract_lba(f.context).ok()) << f.observer.messages.back();
    ASSERT_TRUE(extract_files(f.context).ok()) << f.observer.messages.back();
    bool listed = false;
    for (const auto &e : std::filesystem::directory_iterator(f.dir.path()))
        listed = listed || e.path().filename() == "game.pak-LBA.TXT";
    EXPECT_TRUE(listed);
    EXPECT_EQ(f.read("@game.pak/a.bin"), samples::pattern_bytes(100, 3));
}

// Relink lists edited with a Windows editor end their lines with CR LF, with
// a Unix one with LF alone: Rebuild LBA reads both the same.
TEST(WindowsPaths, RebuildLbaReadsRelinkListsWithEitherLineEnd)
{
    for (const char *ending : {"\r\n", "\n"}) {
        SCOPED_TRACE(ending[0] == '\r' ? "CR LF" : "LF");
        HostFixture f("pack06.qzv", "GAME.PAK", QUARRY_TEST_PLUGIN_DIR);
        f.state.archiveFolder = backslashed(f.dir.folder());
        samples::write_file(f.file("GAME.PAK"), samples::make_pak({{"a.bin", samples::pattern_bytes(100, 3)}}));
        ASSERT_TRUE(extract_lba(f.context).ok());
        ASSERT_TRUE(extract_files(f.context).ok());
        ASSERT_TRUE(rebuild_files(f.context).ok());
        std::string relink = test::read_text(f.file("GAME.PAK-relink-LBA.TXT"));
        ASSERT_EQ(relink.substr(relink.size() - 2), "\r\n");
        relink.replace(relink.size() - 2, 2, ending);
        relink.replace(0, 8, "00001000"); // the member moved one sector on
        test::write_text(f.file("GAME.PAK-relink-LBA.TXT"), relink);
        ASSERT_TRUE(rebuild_lba(f.context).ok());
        const Bytes rebuilt = f.read("NEW-GAME.PAK");
        const Bytes entry(rebuilt.begin() + 0x8C, rebuilt.begin() + 0x90);
        EXPECT_EQ(entry, (Bytes{0x00, 0x10, 0, 0})) << "offset 0x1000 written into the table";
    }
}
