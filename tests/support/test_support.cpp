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

void expect_exports(const std::string &plugin, const std::string &filter, const std::string &description,
                    int32_t paddingUnit, int32_t openMode, bool hasOpen2)
{
    EXPECT_EQ(call_text(plugin, "OnOpen1"), filter) << plugin;
    EXPECT_EQ(call_text(plugin, "Onfileid"), description) << plugin;
    for (int32_t argument : {0, 1, -7}) {
        EXPECT_EQ(call_number(plugin, "Onpadding", argument), paddingUnit) << plugin;
        EXPECT_EQ(call_number(plugin, "Onopencheck", argument), openMode) << plugin;
    }
    EXPECT_EQ(has_export(plugin, "OnOpen2"), hasOpen2) << plugin;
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

std::string quote(const std::string &s) { return samples::shell_quote(s); }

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

std::vector<std::size_t> differing_offsets(const Bytes &a, const Bytes &b)
{
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            offsets.push_back(i);
    return offsets;
}

std::vector<uint32_t> record_positions(const std::filesystem::path &path)
{
    Bytes records = samples::read_file(path);
    EXPECT_EQ(records.size() % 12, 0u) << path;
    std::vector<uint32_t> positions;
    for (std::size_t at = 0; at + 12 <= records.size(); at += 12) {
        positions.push_back(samples::le32_at(records, at));
        EXPECT_EQ(std::string(records.begin() + at + 4, records.begin() + at + 12), "vornvorn") << path << " @" << at;
    }
    return positions;
}

void expect_common_stops(const std::string &plugin, const std::string &name, const Bytes &archive)
{
    const auto exits = testing::ExitedWithCode(QZ_STOP_EXIT_STATUS);
    {
        ScratchDir dir;
        EXPECT_EXIT(call_lba(plugin, "EXTRACTLBA", dir.folder(), name), exits,
                    "Code 101 - Error Opening .*/" + name + "\n");
    }
    for (const char *work : {"-LBA.TXT", ".vrn"}) {
        ArchiveFixture f(plugin, name, archive);
        std::filesystem::create_directory(f.dir / (name + work + ".quarry-tmp")); // it cannot be created
        EXPECT_EXIT(f.extract(), exits,
                    std::string(*work == '-' ? "Code 102" : "Code 103") + " - Error Opening .*/" + name + work + "\n");
    }
    ArchiveFixture f(plugin, name, archive);
    EXPECT_EXIT(f.rebuild(), exits, "Code 401 - Error Opening .*/NEW-" + name + "\n");
    samples::write_file(f.rebuilt(), f.archive);
    EXPECT_EXIT(f.rebuild(), exits, "Code 402 - Error Opening .*/" + name + "-relink-LBA.TXT\n");
    // Plug-ins with a table copy open it before the record file: an Extract LBA makes the copy.
    f.extract();
    std::filesystem::remove(f.recordFile());
    write_text(f.relinkList(), "");
    EXPECT_EXIT(f.rebuild(), exits, "Code 404- Error Opening .*/" + name + ".vrn\n");
}

void expect_extract_stops(const ArchiveFixture &f, const std::string &message)
{
    const std::string oldList = "00000000|00000000|00000000|earlier run\r\n";
    const Bytes oldRecords = {0, 0, 0, 0, 'v', 'o', 'r', 'n', 'v', 'o', 'r', 'n'};
    write_text(f.lbaList(), oldList);
    samples::write_file(f.recordFile(), oldRecords);
    EXPECT_EXIT(f.extract(), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS), message);
    EXPECT_EQ(read_text(f.lbaList()), oldList) << message;
    EXPECT_EQ(samples::read_file(f.recordFile()), oldRecords) << message;
    for (const auto &entry : std::filesystem::directory_iterator(f.dir.path()))
        EXPECT_NE(entry.path().extension(), ".quarry-tmp") << entry.path();
    EXPECT_EQ(samples::read_file(f.big()), f.archive) << message;
}

void expect_damaged_tables_stop(const std::string &plugin, const std::string &name, const Bytes &archive,
                                const std::vector<Damage> &cases)
{
    for (const Damage &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = archive;
        c.apply(damaged);
        expect_extract_stops(ArchiveFixture(plugin, name, damaged), "Code 109 - damaged table in .*" + name + ": " + c.detail);
    }
}

ArchiveFixture::ArchiveFixture(std::string plugin_, std::string name_, Bytes archive_)
    : plugin(std::move(plugin_)), name(std::move(name_)), archive(std::move(archive_))
{
    samples::write_file(big(), archive);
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

} // namespace quarry::test
