// Runs every kept fuzz input (tests/fuzz/corpus/<target>/ and
// tests/fuzz/regressions/<target>/) through the fuzz targets' harness with the
// built plug-ins, so that the normal and the sanitizer builds replay them.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace quarry::fuzz;

namespace {

std::vector<fs::path> inputs_of(const std::string &target)
{
    std::vector<fs::path> files;
    for (const char *kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(QUARRY_FUZZ_DATA_DIR) / kind / target;
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(dir, ec))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string read_input(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Library {
public:
    explicit Library(const std::string &plugin)
        : lib_(qz_library_load((std::string(QUARRY_TEST_PLUGIN_DIR) + "/" + plugin + ".qzv").c_str()))
    {
    }
    ~Library()
    {
        if (lib_)
            qz_library_free(lib_);
    }
    void *symbol(const char *name) const { return lib_ ? qz_library_symbol(lib_, name) : nullptr; }
    ExtractEntry entry(const char *name) const { return reinterpret_cast<ExtractEntry>(symbol(name)); }

private:
    qz_library *lib_;
};

std::vector<std::string> all_targets()
{
    std::vector<std::string> names;
    for (const PluginTarget &t : plugin_targets())
        names.push_back(t.plugin);
    for (const std::string &h : host_targets())
        names.push_back(h);
    return names;
}

class FuzzReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, KeptInputsEndCleanly)
{
    const std::string target = GetParam();
    const std::vector<fs::path> inputs = inputs_of(target);
    ASSERT_FALSE(inputs.empty()) << "no seeds in corpus/" << target;
    Sandbox sandbox;
    const PluginTarget *plugin = find_plugin_target(target);
    std::unique_ptr<Library> library;
    ExtractEntry extract = nullptr, rebuild = nullptr;
    quarry_probe_entry probe = nullptr;
    if (plugin) {
        library = std::make_unique<Library>(target);
        extract = library->entry("EXTRACTLBA");
        rebuild = library->entry("REBUILDLBA");
        probe = reinterpret_cast<quarry_probe_entry>(library->symbol("Onprobe"));
        EXPECT_NE(probe, nullptr) << target << " recognises no file";
        ASSERT_NE(extract, nullptr) << "cannot load " << target;
        ASSERT_NE(rebuild, nullptr) << "cannot load " << target;
    }
    for (const fs::path &input : inputs) {
        const std::string bytes = read_input(input);
        const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
        const std::string problem = plugin ? run_plugin(*plugin, extract, rebuild, sandbox, data, bytes.size(), probe)
                                           : run_host(target, sandbox, data, bytes.size());
        EXPECT_EQ(problem, "") << input;
    }
    EXPECT_TRUE(fs::is_empty(sandbox.path()));
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(all_targets()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

TEST(FuzzInput, FilesSplitAtTheSeparatorAndMissingOnesAreEmpty)
{
    const std::string joined = join_files({"table", "", "big"});
    const auto *data = reinterpret_cast<const uint8_t *>(joined.data());
    EXPECT_EQ(split_input(data, joined.size(), 4), (std::vector<std::string_view>{"table", "", "big", ""}));
    // The last file keeps any further separator as its own bytes.
    EXPECT_EQ(split_input(data, joined.size(), 2),
              (std::vector<std::string_view>{"table", std::string_view(joined).substr(5 + kFileSeparator.size())}));
}

} // namespace
