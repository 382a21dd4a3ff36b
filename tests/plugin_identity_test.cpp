// Every built plug-in records the module name the host checks, and the
// module-name reader finds it in ELF and PE files without loading them.
#include "formats.hpp"
#include "module_name.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using quarry::samples::Bytes;
using quarry::test::ScratchDir;

TEST(PluginIdentity, EveryBuiltPluginHasTheModuleNameAsItsSoname)
{
    int plugins = 0;
    for (const auto &entry : std::filesystem::directory_iterator(QUARRY_TEST_PLUGIN_DIR)) {
        if (entry.path().extension() != ".qzv")
            continue;
        ++plugins;
        EXPECT_EQ(quarry::read_module_name(entry.path().string()), "vorn_Plugins.qzv") << entry.path();
        EXPECT_TRUE(quarry::has_plugin_identity(entry.path().string())) << entry.path();
    }
    EXPECT_GE(plugins, 1);
}

// The format catalogue the tests and the fuzz targets share holds every
// built plug-in and agrees with what each one exports and answers (on
// Windows too, where the exports come from the source's QUARRY_EXPORT alone).
TEST(PluginIdentity, TheFormatCatalogueAgreesWithEveryBuiltPlugin)
{
    std::vector<std::string> built, listed;
    for (const auto &entry : std::filesystem::directory_iterator(QUARRY_TEST_PLUGIN_DIR))
        if (entry.path().extension() == ".qzv")
            built.push_back(entry.path().stem().string());
    for (const quarry::formats::Format &format : quarry::formats::all()) {
        SCOPED_TRACE(format.plugin);
        listed.push_back(format.plugin);
        EXPECT_EQ(quarry::test::call_number(format.plugin, "Onopencheck", 0), format.openMode);
        EXPECT_EQ(quarry::test::has_export(format.plugin, "OnOpen2"), format.twoFiles());
        ASSERT_EQ(quarry::test::has_export(format.plugin, "Onkeepplaces"), format.keepPlaces != 0);
        if (format.keepPlaces) {
            EXPECT_EQ(quarry::test::call_number(format.plugin, "Onkeepplaces", 0), format.keepPlaces);
        }
    }
    std::sort(built.begin(), built.end());
    EXPECT_EQ(listed, built);
}

TEST(PluginIdentity, AnotherModuleNameOrNoNameIsNotAPlugin)
{
    ScratchDir dir;
    Bytes plugin = quarry::samples::read_file(quarry::test::plugin_path("pack06"));
    const std::string name = "vorn_Plugins.qzv";
    auto at = std::search(plugin.begin(), plugin.end(), name.begin(), name.end());
    ASSERT_NE(at, plugin.end());
    Bytes lastDiffers = plugin;
    lastDiffers[(at - plugin.begin()) + 15] = 'x'; // only the first 15 characters count
    Bytes firstDiffers = plugin;
    firstDiffers[at - plugin.begin()] = 'w';
    quarry::samples::write_file(dir / "last.qzv", lastDiffers);
    quarry::samples::write_file(dir / "first.qzv", firstDiffers);
    quarry::samples::write_file(dir / "junk.qzv", Bytes{'M', 'Z', 1, 2});
    Bytes truncated(plugin.begin(), plugin.begin() + 100);
    quarry::samples::write_file(dir / "short.qzv", truncated);

    EXPECT_TRUE(quarry::has_plugin_identity((dir / "last.qzv").string()));
    EXPECT_FALSE(quarry::has_plugin_identity((dir / "first.qzv").string()));
    EXPECT_FALSE(quarry::has_plugin_identity((dir / "junk.qzv").string()));
    EXPECT_FALSE(quarry::has_plugin_identity((dir / "short.qzv").string()));
    EXPECT_FALSE(quarry::has_plugin_identity((dir / "missing.qzv").string()));
}

namespace {
// A minimal PE32 file: one section at RVA 0x2000 whose raw data lies at file
// offset 0x400, holding the export directory and the module name. The
// addresses differ from the file offsets, so only a reader that maps them
// through the section table finds the name.
Bytes make_pe(const std::string &moduleName)
{
    Bytes pe(0x600, 0);
    pe[0] = 'M';
    pe[1] = 'Z';
    quarry::samples::put_le32_at(pe, 60, 0x80);
    pe[0x80] = 'P';
    pe[0x81] = 'E';
    const std::size_t coff = 0x84;
    pe[coff] = 0x4C; // i386
    pe[coff + 1] = 0x01;
    pe[coff + 2] = 1;     // one section
    pe[coff + 16] = 0xE0; // optional header size 224
    const std::size_t optional = coff + 20;
    pe[optional] = 0x0B; // PE32
    pe[optional + 1] = 0x01;
    quarry::samples::put_le32_at(pe, optional + 96, 0x2000); // export directory RVA
    quarry::samples::put_le32_at(pe, optional + 100, 0x40);
    const std::size_t section = optional + 224;
    std::copy_n(".edata", 6, pe.begin() + section);
    quarry::samples::put_le32_at(pe, section + 8, 0x200);   // virtual size
    quarry::samples::put_le32_at(pe, section + 12, 0x2000); // virtual address
    quarry::samples::put_le32_at(pe, section + 16, 0x200);  // raw size
    quarry::samples::put_le32_at(pe, section + 20, 0x400);  // raw offset
    quarry::samples::put_le32_at(pe, 0x400 + 12, 0x2040);   // Name RVA
    std::copy(moduleName.begin(), moduleName.end(), pe.begin() + 0x440);
    return pe;
}
} // namespace

TEST(PluginIdentity, PeExportDirectoryIsReadThroughTheSectionTable)
{
    ScratchDir dir;
    quarry::samples::write_file(dir / "good.qzv", make_pe("vorn_Plugins.qzv"));
    quarry::samples::write_file(dir / "other.qzv", make_pe("other.dll"));
    EXPECT_EQ(quarry::read_module_name((dir / "good.qzv").string()), "vorn_Plugins.qzv");
    EXPECT_TRUE(quarry::has_plugin_identity((dir / "good.qzv").string()));
    EXPECT_FALSE(quarry::has_plugin_identity((dir / "other.qzv").string()));
}
