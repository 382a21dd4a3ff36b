/*
 * Helpers the plug-in tests share: scratch folders, one-call loading of a built plug-in, runs of
 * quarry-cli through run_in_folder, and checks of the files the plug-ins write. ArchiveFixture and
 * PairFixture write their input files when they are built. Their extract and rebuild calls go
 * through call_lba, which loads and frees the library around every single call. The expect_
 * helpers first break a precondition, such as a missing file or a folder sitting where a temporary
 * file must go. They then use gtest death tests to check the exit code and the message, or they
 * drive unpack, edit and repack through the CLI and compare the bytes.
 */
#include "test_support.hpp"
#include "host_fixture.hpp"

#include "quarry/plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <set>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef QUARRY_TEST_PLUGIN_DIR
#error QUARRY_TEST_PLUGIN_DIR must name the built plug-in folder
#endif

namespace quarry::test {

ScratchDir::ScratchDir()
{
    // The counter is shared by every ScratchDir in the process. Together with the process token it
    // makes each name unique, even across test processes running side by side: for example
    // quarry-4242-0, then quarry-4242-1.
    static std::atomic<int> counter{0};
    // Forward slashes throughout, also on Windows, so that expected messages
    // name paths the same way everywhere.
    path_ = std::filesystem::path(::testing::TempDir()).generic_string() + "/quarry-" + process_token() + "-" +
            std::to_string(counter++);
    // Removes anything left under the same name by an earlier process that had the same id, so the
    // folder always starts empty.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir()
{
    // The error_code overload swallows a failed removal, so the destructor never throws.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string plugin_path(const std::string &name) { return std::string(QUARRY_TEST_PLUGIN_DIR) + "/" + name + ".qzv"; }

namespace {
// Owns one loaded plug-in library for the length of one call. The destructor frees it even when
// the call or a symbol lookup throws.
struct Loaded {
    explicit Loaded(const std::string &plugin)
    {
        library = qz_library_load(plugin_path(plugin).c_str());
        if (!library)
            throw std::runtime_error("cannot load " + plugin + ": " + qz_library_last_error_text());
    }
    ~Loaded() { qz_library_free(library); }
    // Throws instead of returning null, so a missing export fails the test with the export's name.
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
    // Loaded and freed around this one call, as the host does, so no library state carries over
    // from an earlier call.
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
    // Looks the export up directly, because symbol() would throw on a missing export instead of
    // returning false.
    return qz_library_symbol(lib.library, entry) != nullptr;
}

void expect_exports(const std::string &plugin, const std::string &filter, const std::string &description,
                    int32_t paddingUnit, int32_t openMode, bool hasOpen2)
{
    EXPECT_EQ(call_text(plugin, "OnOpen1"), filter) << plugin;
    EXPECT_EQ(call_text(plugin, "Onfileid"), description) << plugin;
    // Three arguments, zero, one and a negative number, show that the returned value does not
    // depend on the argument.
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

bool write_at(const std::filesystem::path &path, uint64_t offset, const std::string &data)
{
    // "r+b" opens an existing file without truncating it. Only when that fails is the file created
    // with "wb".
    std::FILE *file = std::fopen(path.string().c_str(), "r+b");
    if (!file)
        file = std::fopen(path.string().c_str(), "wb");
    if (!file)
        return false;
    bool ok = qz_file_seek(file, offset) == 0 && std::fwrite(data.data(), 1, data.size(), file) == data.size();
    // fclose runs even after a failed seek or write. A failed close also makes the result false,
    // since buffered bytes may not have reached the file.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

void write_text(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

CliRun run_cli(const ScratchDir &dir, const std::string &arguments)
{
    // Fixed file names mean each run in the same folder overwrites the previous run's output.
    const std::string out = (dir / "cli.out").string(), err = (dir / "cli.err").string();
    // Run from the scratch folder: a file written into the current folder shows there.
    CliRun r;
    r.status = run_in_folder(dir.path().string(), std::string(QUARRY_TEST_BIN_DIR) + "/quarry-cli", arguments, out, err);
    r.out = console_text(read_text(out));
    r.err = console_text(read_text(err));
    return r;
}

Repacked unpack_edit_repack(const ScratchDir &dir, const std::string &plugin, const std::string &name,
                            const Bytes &archive, const std::vector<samples::Member> &edits)
{
    Repacked result;
    samples::write_file(dir / name, archive);
    // Quoted because it goes into the command line as it stands, and the scratch path may hold
    // spaces.
    const std::string big = quote((dir / name).string());
    CliRun unpack = run_cli(dir, "unpack --plugin " + plugin + " --big " + big);
    EXPECT_EQ(unpack.status, 0) << unpack.err;
    for (const samples::Member &edit : edits) {
        // Unpack puts the members of `name` under the folder "@" + name, beside the archive.
        const std::filesystem::path member = dir / ("@" + name) / edit.name;
        EXPECT_TRUE(std::filesystem::exists(member)) << member;
        samples::write_file(member, edit.data);
    }
    CliRun repack = run_cli(dir, "repack --plugin " + plugin + " --big " + big);
    EXPECT_EQ(repack.status, 0) << repack.err;
    const std::filesystem::path rebuilt = dir / ("NEW-" + name);
    CliRun again = run_cli(dir, "extract-lba --plugin " + plugin + " --big " + quote(rebuilt.string()));
    EXPECT_EQ(again.status, 0) << again.err;
    // The results are read only when all three runs succeeded. Otherwise Repacked stays empty, and
    // the EXPECTs above name the failing step.
    if (unpack.status == 0 && repack.status == 0 && again.status == 0) {
        result.rebuilt = samples::read_file(rebuilt);
        result.rebuiltList = read_text(dir / ("NEW-" + name + "-LBA.TXT"));
    }
    return result;
}

std::vector<std::size_t> differing_offsets(const Bytes &a, const Bytes &b)
{
    std::vector<std::size_t> offsets;
    // Only the common length is compared, so bytes past the shorter string are never reported.
    // Callers compare the sizes separately, as expect_rebuild_writes does.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            offsets.push_back(i);
    return offsets;
}

std::vector<uint32_t> record_positions(const std::filesystem::path &path)
{
    Bytes records = samples::read_file(path);
    // Each record is 12 bytes: a 4-byte little-endian position followed by "vornvorn". A size that
    // is not a multiple of 12 fails here, and the loop drops the incomplete tail.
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
        // The fresh scratch folder holds no file called `name`, so Extract LBA must stop with 101
        // while opening the big file.
        EXPECT_EXIT(call_lba(plugin, "EXTRACTLBA", dir.folder(), name), exits,
                    "Code 101 - Error Opening .*/" + name + "\n");
    }
    for (const char *work : {"-LBA.TXT", ".vrn"}) {
        ArchiveFixture f(plugin, name, archive);
        // A folder with the temporary file's name makes creating the work file fail. "-LBA.TXT"
        // starts with '-' and picks Code 102, and ".vrn" picks Code 103.
        std::filesystem::create_directory(f.dir / (name + work + ".quarry-tmp")); // it cannot be created
        EXPECT_EXIT(f.extract(), exits,
                    std::string(*work == '-' ? "Code 102" : "Code 103") + " - Error Opening .*/" + name + work + "\n");
    }
    ArchiveFixture f(plugin, name, archive);
    // No NEW- archive exists yet, so this rebuild stops with 401. Writing the archive under the
    // rebuilt name then gets past that check, and the missing relink list gives 402.
    EXPECT_EXIT(f.rebuild(), exits, "Code 401 - Error Opening .*/NEW-" + name + "\n");
    samples::write_file(f.rebuilt(), f.archive);
    EXPECT_EXIT(f.rebuild(), exits, "Code 402 - Error Opening .*/" + name + "-relink-LBA.TXT\n");
    // Plug-ins with a table copy open it before the record file: an Extract LBA makes the copy.
    f.extract();
    // The record file is removed and the relink list is empty, so the record file is the first
    // missing input: 404.
    std::filesystem::remove(f.recordFile());
    write_text(f.relinkList(), "");
    EXPECT_EXIT(f.rebuild(), exits, "Code 404- Error Opening .*/" + name + ".vrn\n");
}

namespace {
// Runs `extract`, which must stop with `message`, over an earlier run's LBA
// list and record file, and expects those and every file in `inputs` as they
// were, and no temporary file left in `workDir`.
void expect_stop_keeps_files(const std::function<void()> &extract, const std::string &message,
                             const std::filesystem::path &lbaList, const std::filesystem::path &recordFile,
                             const std::vector<std::pair<std::filesystem::path, Bytes>> &inputs)
{
    // A one-line list and one 12-byte record at position 0 stand in for an earlier run's work
    // files. The stop must leave these exact bytes in place.
    const std::string oldList = "00000000|00000000|00000000|earlier run\r\n";
    const Bytes oldRecords = {0, 0, 0, 0, 'v', 'o', 'r', 'n', 'v', 'o', 'r', 'n'};
    write_text(lbaList, oldList);
    samples::write_file(recordFile, oldRecords);
    EXPECT_EXIT(extract(), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS), message);
    EXPECT_EQ(read_text(lbaList), oldList) << message;
    EXPECT_EQ(samples::read_file(recordFile), oldRecords) << message;
    // Only the folder of the LBA list is searched for leftover .quarry-tmp files.
    for (const auto &entry : std::filesystem::directory_iterator(lbaList.parent_path()))
        EXPECT_NE(entry.path().extension(), ".quarry-tmp") << entry.path();
    for (const auto &[path, bytes] : inputs)
        EXPECT_EQ(samples::read_file(path), bytes) << message << ": " << path;
}
} // namespace

void expect_extract_stops(const ArchiveFixture &f, const std::string &message)
{
    expect_stop_keeps_files([&] { f.extract(); }, message, f.lbaList(), f.recordFile(), {{f.big(), f.archive}});
}

void expect_extract_stops(const PairFixture &f, const std::string &message)
{
    expect_stop_keeps_files([&] { f.extract(); }, message, f.lbaList(), f.recordFile(),
                            {{f.bigFile(), f.big}, {f.tableFile(), f.table}});
}

void expect_rebuild_writes(const ArchiveFixture &f, std::size_t rebuiltSize, const std::string &relink,
                           const std::vector<Word> &words)
{
    f.extract();
    Bytes before = f.archive;
    // resize pads the copy with zeros when rebuiltSize is larger and cuts it when smaller. The
    // rebuild then patches this file in place.
    before.resize(rebuiltSize, 0);
    samples::write_file(f.rebuilt(), before);
    write_text(f.relinkList(), relink);
    f.rebuild();
    const Bytes after = samples::read_file(f.rebuilt());
    ASSERT_EQ(after.size(), before.size());
    Bytes expected = before;
    // Each Word overwrites four bytes of the expected copy, so every byte outside the listed words
    // must stay as it was.
    for (const Word &word : words)
        samples::put_le32_at(expected, word.offset, word.value);
    // Each byte that differs is reported in hex with its offset, for example "byte 0x10 is 0x5,
    // not 0x0".
    for (std::size_t at : differing_offsets(expected, after))
        ADD_FAILURE() << "byte 0x" << std::hex << at << " is 0x" << int(after[at]) << ", not 0x" << int(expected[at]);
}

void expect_damaged_tables_stop(const std::string &plugin, const std::string &name, const Bytes &archive,
                                const std::vector<Damage> &cases)
{
    for (const Damage &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = archive;
        c.apply(damaged);
        // The ".*" in front of the name matches the folder part of the path that the message
        // prints.
        expect_extract_stops(ArchiveFixture(plugin, name, damaged), "Code 109 - damaged table in .*" + name + ": " + c.detail);
    }
}

void expect_damaged_table_files_stop(const std::string &plugin, const std::string &tableName, const Bytes &table,
                                const std::vector<Damage> &cases)
{
    for (const Damage &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = table;
        c.apply(damaged);
        // Only the table file changes from case to case. The big file holds the same 0x4000 bytes
        // every time.
        expect_extract_stops(PairFixture(plugin, "A.BIG", samples::pattern_bytes(0x4000, 7), tableName, damaged),
                             "Code 109 - damaged table in .*" + tableName + ": " + c.detail);
    }
}

void expect_common_pair_stops(const std::string &plugin, const std::string &tableName, const Bytes &table)
{
    const auto exits = testing::ExitedWithCode(QZ_STOP_EXIT_STATUS);
    const Bytes big = samples::pattern_bytes(0x4000, 7);
    {
        PairFixture f(plugin, "A.BIG", big, tableName, table);
        // Without its table file, a two-file plug-in stops with 101 and names the file under
        // tables/.
        std::filesystem::remove(f.tableFile());
        EXPECT_EXIT(f.extract(), exits, "Code 101 - Error Opening .*/tables/" + tableName + "\n");
    }
    for (const char *work : {"-LBA.TXT", ".vrn"}) {
        PairFixture f(plugin, "A.BIG", big, tableName, table);
        // The work files are named after the table file and sit in its folder, so the blocking
        // folder goes there.
        std::filesystem::create_directory(f.tableDir() / (tableName + work + ".quarry-tmp")); // it cannot be created
        EXPECT_EXIT(f.extract(), exits,
                    std::string(*work == '-' ? "Code 102" : "Code 103") + " - Error Opening .*/tables/" + tableName +
                        work + "\n");
    }
    // No failure leaves a rebuilt table file behind, empty or half patched.
    PairFixture f(plugin, "A.BIG", big, tableName, table);
    // The failures are staged one by one. A missing relink list gives 402, an empty list with no
    // record file gives 404, an empty record file with no table gives 405, and a folder in the way
    // of the NEW- temporary file gives 401. After each stop, no rebuilt table file may exist.
    EXPECT_EXIT(f.rebuild(), exits, "Code 402 - Error Opening .*/tables/" + tableName + "-relink-LBA.TXT\n");
    EXPECT_FALSE(std::filesystem::exists(f.rebuiltTable()));
    write_text(f.relinkList(), "");
    EXPECT_EXIT(f.rebuild(), exits, "Code 404- Error Opening .*/tables/" + tableName + ".vrn\n");
    EXPECT_FALSE(std::filesystem::exists(f.rebuiltTable()));
    samples::write_file(f.recordFile(), {});
    std::filesystem::remove(f.tableFile());
    EXPECT_EXIT(f.rebuild(), exits, "Code 405- Error Opening .*/tables/" + tableName + "\n");
    EXPECT_FALSE(std::filesystem::exists(f.rebuiltTable()));
    samples::write_file(f.tableFile(), table);
    std::filesystem::create_directory(f.tableDir() / ("NEW-" + tableName + ".quarry-tmp"));
    EXPECT_EXIT(f.rebuild(), exits, "Code 401 - Error Opening .*/tables/NEW-" + tableName + "\n");
    EXPECT_FALSE(std::filesystem::exists(f.rebuiltTable()));
}

PairFixture::PairFixture(std::string plugin_, std::string bigName_, Bytes big_, std::string tableName_, Bytes table_,
                         bool apart_)
    : plugin(std::move(plugin_)), bigName(std::move(bigName_)), tableName(std::move(tableName_)),
      big(std::move(big_)), table(std::move(table_)), apart(apart_)
{
    // When `apart` is false, both folders are the scratch folder itself. create_directories
    // accepts a folder that already exists.
    std::filesystem::create_directories(bigDir());
    std::filesystem::create_directories(tableDir());
    samples::write_file(bigFile(), big);
    samples::write_file(tableFile(), table);
}

namespace {
// Folder texts end with '/', the same form that ScratchDir::folder gives for one-file archives.
std::string folder_text(const std::filesystem::path &dir) { return dir.string() + "/"; }
} // namespace

void PairFixture::extract() const
{
    call_lba(plugin, "EXTRACTLBA", folder_text(bigDir()), bigName, folder_text(tableDir()), tableName);
}

void PairFixture::rebuild() const
{
    call_lba(plugin, "REBUILDLBA", folder_text(bigDir()), bigName, folder_text(tableDir()), tableName);
}

void PairFixture::extract_rebuilt() const
{
    // Both names get the "NEW-" prefix, so the plug-in reads the rebuilt pair and writes the NEW-
    // LBA list.
    call_lba(plugin, "EXTRACTLBA", folder_text(bigDir()), "NEW-" + bigName, folder_text(tableDir()),
             "NEW-" + tableName);
}

CliRun PairFixture::cli(const std::string &command) const
{
    return run_cli(dir, command + " --plugin " + plugin + " --big " + quote(bigFile().string()) + " --table " +
                            quote(tableFile().string()));
}

void PairFixture::unpack() const
{
    CliRun r = cli("unpack");
    // A fatal assertion here returns only from this helper. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

void PairFixture::repack() const
{
    CliRun r = cli("repack");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

void expect_unpack_refused(const PairFixture &f, const std::string &refusal)
{
    CliRun r = f.cli("unpack");
    EXPECT_NE(r.status, 0) << refusal;
    EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(f.memberDir())) << refusal;
    std::set<std::string> top;
    for (const auto &entry : std::filesystem::directory_iterator(f.dir.path()))
        top.insert(entry.path().filename().string());
    // The top level must hold exactly the two CLI output files and the two folders, so no member
    // file landed beside them.
    EXPECT_EQ(top, (std::set<std::string>{"cli.err", "cli.out", "data", "tables"})) << refusal;
}

namespace {
std::filesystem::path member_file(const PairFixture &f, const std::string &listedName)
{
    std::string relative = listedName;
    // Listed names may use backslashes and start with separators. For example, \DATA\A.BIN becomes
    // DATA/A.BIN below memberDir.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return f.memberDir() / relative.substr(relative.find_first_not_of('/'));
}
} // namespace

void expect_pair_round_trip(const PairFixture &f, const PairReader &read, std::size_t grow, std::size_t shrink)
{
    ASSERT_NO_FATAL_FAILURE(f.unpack());
    const std::vector<ListLine> listed = read_list(f.lbaList());
    std::vector<samples::Member> members = read({f.big, f.table});
    // The list lines and the reader's members are paired by index, so both must come in the same
    // order.
    ASSERT_EQ(listed.size(), members.size());
    // Both grow and shrink must name existing members.
    ASSERT_LT(std::max(grow, shrink), members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        EXPECT_EQ(samples::read_file(member_file(f, listed[i].name)), members[i].data) << listed[i].name;

    Bytes &grown = members[grow].data;
    const Bytes more = samples::pattern_bytes(5000, 77);
    // The grown member gains 5000 pattern bytes. The shrunk member keeps only its first 3 bytes.
    grown.insert(grown.end(), more.begin(), more.end());
    members[shrink].data.resize(3);
    for (std::size_t i : {grow, shrink})
        samples::write_file(member_file(f, listed[i].name), members[i].data);
    ASSERT_NO_FATAL_FAILURE(f.repack());

    const samples::FilePair rebuilt{samples::read_file(f.rebuiltBig()), samples::read_file(f.rebuiltTable())};
    const std::vector<samples::Member> after = read(rebuilt);
    ASSERT_EQ(after.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(after[i].name, members[i].name) << i;
        EXPECT_EQ(after[i].data, members[i].data) << i;
    }

    ASSERT_EQ(rebuilt.table.size(), f.table.size());
    std::vector<std::size_t> patched;
    // For each listed position, the 8 table bytes starting there that changed are collected. The
    // check below then requires that no other table byte changed.
    for (const ListLine &line : listed)
        for (std::size_t at = line.position; at < line.position + 8u; ++at)
            if (rebuilt.table[at] != f.table[at])
                patched.push_back(at);
    std::sort(patched.begin(), patched.end());
    EXPECT_EQ(differing_offsets(f.table, rebuilt.table), patched);
    EXPECT_FALSE(patched.empty()) << "the grown member moved the members after it";

    f.extract_rebuilt();
    const std::vector<ListLine> relisted = read_list(f.rebuiltLbaList());
    const int32_t paddingUnit = call_number(f.plugin, "Onpadding", 0);
    // Onpadding's value is read as follows: 1 means 2048-byte alignment, a value above 1 is the
    // alignment itself, and 0 or a negative value means no alignment. For example, 4 gives 4, and
    // 1 gives 2048.
    const uint32_t alignment = paddingUnit == 1 ? 2048 : paddingUnit > 1 ? static_cast<uint32_t>(paddingUnit) : 1;
    ASSERT_EQ(relisted.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(relisted[i].name, listed[i].name) << i;
        EXPECT_EQ(relisted[i].position, listed[i].position) << i;
        EXPECT_EQ(relisted[i].size, members[i].data.size()) << i;
        EXPECT_EQ(relisted[i].offset % alignment, 0u) << i;
        // The sum is taken in 64 bits, so offset plus size cannot wrap around before it is
        // compared with the file size.
        ASSERT_LE(uint64_t(relisted[i].offset) + relisted[i].size, rebuilt.big.size()) << i;
        EXPECT_EQ(Bytes(rebuilt.big.begin() + relisted[i].offset,
                        rebuilt.big.begin() + relisted[i].offset + relisted[i].size),
                  members[i].data)
            << i;
    }

    EXPECT_EQ(samples::read_file(f.bigFile()), f.big);
    EXPECT_EQ(samples::read_file(f.tableFile()), f.table);
    std::set<std::string> top;
    for (const auto &entry : std::filesystem::directory_iterator(f.dir.path()))
        top.insert(entry.path().filename().string());
    // With both files in one folder, the work files also sit at the top level. The set is then
    // compared with itself, and the check applies only when the files are apart.
    const std::set<std::string> expected = f.apart ? std::set<std::string>{"cli.err", "cli.out", "data", "tables"}
                                                   : top;
    EXPECT_EQ(top, expected);
}

std::vector<ListLine> read_list(const std::filesystem::path &path)
{
    std::vector<ListLine> lines;
    std::string text = read_text(path);
    // The text is split on LF, and any CR before it is dropped. A final newline adds no empty
    // line, because the next start equals the text size.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ListLine parsed;
        // Every line is parsed with the three-field layout. A line that fails still goes into the
        // result, so the indexes stay aligned with the list.
        EXPECT_EQ(parse_list_line(line, 3, parsed), LineParse::Ok) << path << ": " << line;
        lines.push_back(parsed);
        at = end + 1;
    }
    return lines;
}

ArchiveFixture::ArchiveFixture(std::string plugin_, std::string name_, Bytes archive_)
    : plugin(std::move(plugin_)), name(std::move(name_)), archive(std::move(archive_))
{
    // The archive is on disk as soon as the fixture exists, ready for extract() or rebuild().
    samples::write_file(big(), archive);
}

Bytes record_bytes(const std::vector<uint32_t> &positions)
{
    Bytes bytes;
    for (uint32_t p : positions) {
        // Each record is 12 bytes: the position as four little-endian bytes at the current end,
        // then the marker. For example, {16} gives 10 00 00 00 followed by vornvorn, the layout
        // that record_positions reads back.
        std::size_t at = bytes.size();
        samples::put_le32_at(bytes, at, p);
        for (char c : std::string("vornvorn"))
            bytes.push_back(static_cast<unsigned char>(c));
    }
    return bytes;
}

} // namespace quarry::test
