#include "test_support.hpp"
#include "host_fixture.hpp"

#include "quarry/plugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#ifndef QUARRY_TEST_PLUGIN_DIR
#error QUARRY_TEST_PLUGIN_DIR must name the built plug-in folder
#endif

namespace quarry::test {

ScratchDir::ScratchDir()
{
    static std::atomic<int> counter{0};
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("quarry-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string plugin_path(const std::string &name) { return std::string(QUARRY_TEST_PLUGIN_DIR) + "/" + name + ".qzv"; }

namespace {
struct Loaded {
    explicit Loaded(const std::string &plugin)
    {
        library = qz_library_load(plugin_path(plugin).c_str());
        if (!library)
            throw std::runtime_error("cannot load " + plugin + ": " + qz_library_last_error_text());
    }
    ~Loaded() { qz_library_free(library); }
    void *symbol(const char *name)
    {
        void *s = qz_library_symbol(library, name);
        if (!s)
            throw std::runtime_error(std::string("no export ") + name);
        return s;
    }
    qz_library *library;
};
} // namespace

void call_lba(const std::string &plugin, const char *entry, const std::string &archiveFolder,
              const std::string &archiveName, const std::string &tableFolder, const std::string &tableName)
{
    Loaded lib(plugin);
    auto fn = reinterpret_cast<quarry_lba_entry>(lib.symbol(entry));
    fn(archiveFolder.c_str(), archiveName.c_str(), tableFolder.c_str(), tableName.c_str());
}

std::string call_text(const std::string &plugin, const char *entry)
{
    char *result;
    {
        Loaded lib(plugin);
        auto fn = reinterpret_cast<quarry_text_entry>(lib.symbol(entry));
        result = fn("ignored");
    }
    // Released after the plug-in is gone: the platform library owns the storage.
    std::string text = result;
    qz_string_free(result);
    return text;
}

int32_t call_number(const std::string &plugin, const char *entry, int32_t argument)
{
    Loaded lib(plugin);
    return reinterpret_cast<quarry_number_entry>(lib.symbol(entry))(argument);
}

bool has_export(const std::string &plugin, const char *entry)
{
    Loaded lib(plugin);
    return qz_library_symbol(lib.library, entry) != nullptr;
}

std::string read_text(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::size_t> differing_offsets(const Bytes &a, const Bytes &b)
{
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            offsets.push_back(i);
    return offsets;
}

Bytes record_bytes(const std::vector<uint32_t> &positions)
{
    Bytes bytes;
    for (uint32_t p : positions) {
        std::size_t at = bytes.size();
        samples::put_le32_at(bytes, at, p);
        for (char c : std::string("vornvorn"))
            bytes.push_back(static_cast<unsigned char>(c));
    }
    return bytes;
}

std::string quote(const std::string &text) { return "'" + text + "'"; }

CliRun run_cli(const ScratchDir &dir, const std::string &arguments)
{
    const std::string out = (dir / "cli.out").string(), err = (dir / "cli.err").string();
    const std::string command = quote(std::string(QUARRY_TEST_BIN_DIR) + "/quarry-cli") + " " + arguments + " >" +
                                quote(out) + " 2>" + quote(err) + " </dev/null";
    int raw = std::system(command.c_str());
    CliRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

} // namespace quarry::test
