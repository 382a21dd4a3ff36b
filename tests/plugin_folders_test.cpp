// The folders the host searches for plug-ins, and which file wins when two
// folders hold one of the same name.
#include "host_fixture.hpp"
#include "plugin_folders.hpp"
#include "plugin_manager.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::test::ScratchDir;

#ifndef _WIN32
TEST(PluginFolders, SearchOrderFollowsTheProgramAndTheEnvironment)
{
    ASSERT_NE(installed_plugin_folder(), "");
    const std::string installed =
        (std::filesystem::path("/opt/q/bin") / installed_plugin_folder()).lexically_normal().string();
    ASSERT_NE(installed, "/opt/q/bin/Quarry-Plugins");
    const PluginFolder program{PluginSource::Program, "/opt/q/bin/Quarry-Plugins"},
        inst{PluginSource::Installed, installed};
    struct Case {
        const char *what;
        PluginSearchSettings settings;
        std::vector<PluginFolder> expected;
    };
    const Case cases[] = {
        {"home only", {"/opt/q/bin", "/home/u", "", "", ""},
         {program, inst, {PluginSource::User, "/home/u/.local/share/quarry/plugins"}}},
        {"XDG_DATA_HOME set", {"/opt/q/bin", "/home/u", "/data", "", ""},
         {program, inst, {PluginSource::User, "/data/quarry/plugins"}}},
        {"relative XDG_DATA_HOME is ignored", {"/opt/q/bin", "/home/u", "data", "", ""},
         {program, inst, {PluginSource::User, "/home/u/.local/share/quarry/plugins"}}},
        {"no home, no XDG: no user folder", {"/opt/q/bin", "", "", "", ""}, {program, inst}},
        {"variable: a list, empty parts skipped", {"/opt/q/bin", "/home/u", "", "", "/a/::/b/c/"},
         {program, inst, {PluginSource::User, "/home/u/.local/share/quarry/plugins"},
          {PluginSource::Variable, "/a/"}, {PluginSource::Variable, "/b/c/"}}},
        {"a folder named twice stays at its last place", {"/opt/q/bin", "", "", "", "/opt/q/bin/Quarry-Plugins"},
         {inst, {PluginSource::Variable, "/opt/q/bin/Quarry-Plugins"}}},
        {"LOCALAPPDATA means nothing here", {"/opt/q/bin", "", "", "C:/Users/u/AppData/Local", ""},
         {program, inst}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(plugin_folders(c.settings), c.expected) << c.what;
}
#else
TEST(PluginFolders, WindowsSearchesBesideTheProgramAndTheUsersFolder)
{
    const auto folders = plugin_folders({"C:\\Quarry", "", "", "C:\\Users\\u\\AppData\\Local", "D:\\mine"});
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].source, PluginSource::Program);
    EXPECT_EQ(folders[1], (PluginFolder{PluginSource::User, "C:\\Users\\u\\AppData\\Local\\Quarry\\Plugins"}));
    EXPECT_EQ(folders[2], (PluginFolder{PluginSource::Variable, "D:\\mine"}));
}
#endif

// Four folders in search order, each holding some names: every name is taken
// from the last folder that has it and lists the folders it replaces.
TEST(PluginFolders, ALaterFolderReplacesTheSameNameInAnEarlierOne)
{
    ScratchDir dir;
    const std::vector<PluginFolder> folders = {{PluginSource::Program, (dir / "program").string()},
                                               {PluginSource::Installed, (dir / "installed").string()},
                                               {PluginSource::User, (dir / "user").string()},
                                               {PluginSource::Variable, (dir / "variable").string()},
                                               {PluginSource::Variable, (dir / "missing").string()}};
    const std::vector<std::pair<int, std::vector<const char *>>> contents = {
        {0, {"a.qzv", "b.qzv", "all.qzv"}},
        {1, {"b.qzv", "c.qzv", "all.qzv", "readme.txt"}},
        {2, {"c.qzv", "d.qzv", "all.qzv"}},
        {3, {"d.qzv", "all.qzv"}}};
    for (const auto &[folder, names] : contents) {
        std::filesystem::create_directories(folders[folder].path);
        for (const char *name : names)
            test::write_text(std::filesystem::path(folders[folder].path) / name, folders[folder].path);
    }
    std::filesystem::create_directories(std::filesystem::path(folders[2].path) / "e.qzv"); // a folder, not a file

    struct Expected {
        const char *name;
        int from;
        std::vector<int> replaced;
    };
    const Expected expected[] = {
        {"a.qzv", 0, {}}, {"all.qzv", 3, {0, 1, 2}}, {"b.qzv", 1, {0}}, {"c.qzv", 2, {1}}, {"d.qzv", 3, {2}}};

    std::vector<PluginFile> files = find_plugin_files(folders);
    std::sort(files.begin(), files.end(), [](auto &x, auto &y) { return x.name < y.name; });
    ASSERT_EQ(files.size(), std::size(expected));
    PluginManager plugins(folders);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Expected &e = expected[i];
        const std::string path = folders[e.from].path + "/" + e.name;
        EXPECT_EQ(files[i].name, e.name);
        EXPECT_EQ(files[i].folder, folders[e.from]) << e.name;
        EXPECT_EQ(files[i].path, path);
        std::vector<PluginFolder> replaced;
        for (int r : e.replaced)
            replaced.push_back(folders[r]);
        EXPECT_EQ(files[i].replaced, replaced) << e.name;
        EXPECT_EQ(plugins.libraryPath(e.name), path);
        EXPECT_EQ(test::read_text(path), folders[e.from].path);
    }
    EXPECT_EQ(plugins.list(), (std::vector<std::string>{kPlaceholderEntry, "a.qzv", "all.qzv", "b.qzv", "c.qzv",
                                                        "d.qzv"}));
    // A name no folder has: the last folder's path, which fails to load.
    EXPECT_EQ(plugins.libraryPath("z.qzv"), folders.back().path + "/z.qzv");
}
