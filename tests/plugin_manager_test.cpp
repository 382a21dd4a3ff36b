// Discovery, counting and picking of plug-ins.
#include "host_fixture.hpp"
#include "plugin_manager.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::test::ScratchDir;

TEST(PluginManager, ListsPluginFilesSortedBehindThePlaceholder)
{
    ScratchDir dir;
    for (const char *name : {"pack16.qzv", "Pack02.qzv", "pack06.qzv", "notes.txt"})
        test::write_text(dir / name, "x");
    std::filesystem::create_directory(dir / "folder.qzv");
    PluginManager plugins(dir.path().string());
    EXPECT_EQ(plugins.list(),
              (std::vector<std::string>{"@No Data Type Selected", "Pack02.qzv", "pack06.qzv", "pack16.qzv"}));

    PluginManager empty((dir / "nowhere").string());
    EXPECT_EQ(empty.list(), std::vector<std::string>{"@No Data Type Selected"});
    int valid = -1;
    EXPECT_TRUE(empty.count(valid).ok());
    EXPECT_EQ(valid, 0);
}

TEST(PluginManager, CountsOnlyFilesWithThePluginIdentity)
{
    ScratchDir dir;
    std::filesystem::copy_file(test::plugin_path("pack06"), dir / "pack06.qzv");
    std::filesystem::copy_file(std::string(QUARRY_TEST_FAKE_DIR) + "/othername.qzv", dir / "other.qzv");
    test::write_text(dir / "text.qzv", "not a library");
    PluginManager plugins(dir.path().string());
    int valid = 0;
    OperationResult r = plugins.count(valid);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(r.message, "Plugins Loaded: 1");
}

TEST(PluginManager, PickingTakesOpenModeAndDescriptionOrRefusesTheFile)
{
    ScratchDir dir;
    std::filesystem::copy_file(test::plugin_path("pack06"), dir / "pack06.qzv");
    std::filesystem::copy_file(std::string(QUARRY_TEST_FAKE_DIR) + "/othername.qzv", dir / "other.qzv");
    PluginManager plugins(dir.path().string());

    HostState state;
    ASSERT_TRUE(plugins.pick("pack06.qzv", state).ok());
    EXPECT_EQ(state.openMode, 1);
    EXPECT_EQ(state.description, "PSP Pursuit Force 4 *.PAK");
    EXPECT_EQ(state.plugin, "pack06.qzv");

    OperationResult r = plugins.pick("other.qzv", state);
    EXPECT_EQ(r.status, OperationResult::Status::Failed);
    EXPECT_EQ(r.message, "Code 0013 - Error The data is invalid. " + dir.path().string() + "/other.qzv");
    EXPECT_EQ(state.plugin, "");

    r = plugins.pick("@No Data Type Selected", state);
    EXPECT_EQ(r.message, "No Data Type has been selected!");
    EXPECT_EQ(state.openMode, 0);

    r = plugins.pick("gone.qzv", state);
    EXPECT_EQ(r.status, OperationResult::Status::Failed);
    EXPECT_EQ(r.message.rfind("LoadLibrary failed. \n", 0), 0u) << r.message;
    EXPECT_NE(r.message.find(dir.path().string() + "/gone.qzv"), std::string::npos) << r.message;
}
