// Shared helpers of the tests: scratch folders, calling a built plug-in the
// way the host does (load by path, look up by name, call, unload), and file
// comparisons.
#pragma once

#include "quarry/frame/worklist.hpp"
#include "samples/samples.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarry::test {

using samples::Bytes;

// A fresh folder below the test temp folder, removed at destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::filesystem::path &path() const { return path_; }
    // The folder as a path text ending with the separator.
    std::string folder() const { return path_.generic_string() + "/"; }
    std::filesystem::path operator/(const std::string &name) const { return path_.generic_string() + "/" + name; }

private:
    std::filesystem::path path_;
};

std::string plugin_path(const std::string &name); // "pack06" -> .../Quarry-Plugins/pack06.qzv

// One call of one entry point, with the library loaded just for it.
void call_lba(const std::string &plugin, const char *entry, const std::string &archiveFolder,
              const std::string &archiveName, const std::string &tableFolder = "", const std::string &tableName = "");
std::string call_text(const std::string &plugin, const char *entry);
int32_t call_number(const std::string &plugin, const char *entry, int32_t argument);
bool has_export(const std::string &plugin, const char *entry);

// The small exports: OnOpen1's filter text and Onfileid's description, and
// Onpadding's and Onopencheck's values whatever integer they are given;
// OnOpen2 is exported only by the formats with a table file.
void expect_exports(const std::string &plugin, const std::string &filter, const std::string &description,
                    int32_t paddingUnit, int32_t openMode, bool hasOpen2);

std::string read_text(const std::filesystem::path &path);
// Writes `data` at `offset` of the file (created when missing) without
// touching the bytes around it; a gap stays sparse where the system allows.
bool write_at(const std::filesystem::path &path, uint64_t offset, const std::string &data);
void write_text(const std::filesystem::path &path, const std::string &text);

// One run of quarry-cli from the folder `dir` with `arguments` (paths in them
// quoted with quote()), its standard output and error caught in files in `dir`.
struct CliRun {
    int status = -1;
    std::string out, err;
};
std::string quote(const std::string &s);
CliRun run_cli(const ScratchDir &dir, const std::string &arguments);

// What differs between the systems (run_posix.cpp, run_windows.cpp): running
// `program` with `arguments` (quoted with quote()) from `folder` through the
// system's command shell, standard input empty, standard output and error
// into the files `out` and `err`; its exit status, or -1. And a text that
// tells this test process from others running at the same time; and setting
// and removing an environment variable of this process.
int run_in_folder(const std::string &folder, const std::string &program, const std::string &arguments,
                  const std::string &out, const std::string &err);
std::string process_token();
// A program's console output as the tests compare it: Windows' CR LF line
// ends read as LF.
std::string console_text(std::string text);
// Whether a UTF-8 path text names the file it spells (not on Windows, whose
// narrow file calls read the ANSI code page).
bool file_names_take_utf8();
// How the host describes the end of a child process that called abort().
std::string abort_description();
void set_environment(const char *name, const std::string &value);
void unset_environment(const char *name);

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::string &value) : name_(name) { set_environment(name, value); }
    ~ScopedEnv() { unset_environment(name_); }

private:
    const char *name_;
};

// How many bytes this process has read from files so far (the kernel's count,
// whatever way they were read), where the system tells it.
std::optional<uint64_t> bytes_read_by_this_process();
// How many bytes this process read from files while `step` ran, where the
// system tells it: for tests that a step reads the tables of a large archive
// and not its data.
inline std::optional<uint64_t> bytes_read_during(const std::function<void()> &step)
{
    const std::optional<uint64_t> before = bytes_read_by_this_process();
    step();
    const std::optional<uint64_t> after = bytes_read_by_this_process();
    if (!before || !after)
        return std::nullopt;
    return *after - *before;
}

// The whole workflow through quarry-cli on dir/`name` (written from
// `archive`): unpack with `plugin`, replace the member files named in `edits`
// (each must have been unpacked) by their new bytes, repack, and run Extract
// LBA once more on the rebuilt archive. A step that fails fails the test.
struct Repacked {
    Bytes rebuilt;           // "NEW-" + name
    std::string rebuiltList; // the LBA list the plug-in writes for the rebuilt archive
};
Repacked unpack_edit_repack(const ScratchDir &dir, const std::string &plugin, const std::string &name,
                            const Bytes &archive, const std::vector<samples::Member> &edits);

// Offsets at which two equally long byte strings differ.
std::vector<std::size_t> differing_offsets(const Bytes &a, const Bytes &b);

// The positions of a record file's records; a record without the marker
// "vorn" twice fails the test.
std::vector<uint32_t> record_positions(const std::filesystem::path &path);

// An archive of a one-file format written into a scratch folder, and the
// plug-in's two table calls on it.
struct ArchiveFixture {
    ArchiveFixture(std::string plugin, std::string name, Bytes archive);
    ScratchDir dir;
    std::string plugin, name;
    Bytes archive;

    std::filesystem::path big() const { return dir / name; }
    std::filesystem::path lbaList() const { return dir / (name + "-LBA.TXT"); }
    std::filesystem::path recordFile() const { return dir / (name + ".vrn"); }
    std::filesystem::path relinkList() const { return dir / (name + "-relink-LBA.TXT"); }
    std::filesystem::path rebuilt() const { return dir / ("NEW-" + name); }

    void extract() const { call_lba(plugin, "EXTRACTLBA", dir.folder(), name); }
    void rebuild() const { call_lba(plugin, "REBUILDLBA", dir.folder(), name); }
};

// A 32-bit little-endian word of a rebuilt archive and the value it must hold.
struct Word {
    std::size_t offset;
    uint32_t value;
};

// Extract LBA on the fixture, then Rebuild LBA with `relink` as the relink
// list on a rebuilt archive that is the fixture's archive grown with zeros (or
// cut) to `rebuiltSize` bytes: expects every word of `words` to hold its value
// afterwards and every other byte to be as it was.
void expect_rebuild_writes(const ArchiveFixture &f, std::size_t rebuiltSize, const std::string &relink,
                           const std::vector<Word> &words);

// One way to damage an archive, and the detail (a regular expression) of the
// "Code 109 - damaged table in <path>: <detail>" stop it must lead to.
struct Damage {
    const char *what;
    std::function<void(Bytes &)> apply;
    std::string detail;
};

// For every case: damages a copy of `archive` and expects Extract LBA to stop
// with the damaged-table message as expect_extract_stops does.
void expect_damaged_tables_stop(const std::string &plugin, const std::string &name, const Bytes &archive,
                                const std::vector<Damage> &cases);

// The stops every one-file plug-in shares, each with its text and a non-zero
// exit: 101 (no big file), 102 and 103 (the LBA list or the record file cannot
// be created), 401, 402 and 404 (no rebuilt archive, relink list or record
// file). `archive` is one the plug-in reads without complaint.
void expect_common_stops(const std::string &plugin, const std::string &name, const Bytes &archive);

// Expects Extract LBA to stop with a message matching `message` (a regular
// expression) and a non-zero exit, and to leave the big file, and the LBA list
// and record file of an earlier run, as they were, with no temporary file.
void expect_extract_stops(const ArchiveFixture &f, const std::string &message);

// ---- two-file formats ------------------------------------------------------

// A big file and its table file written into two folders of one scratch
// folder ("data/" and "tables/", or one folder when `apart` is false), and
// the plug-in's two table calls on them. Work files are named after the
// table file (openMode 2).
struct PairFixture {
    PairFixture(std::string plugin, std::string bigName, Bytes big, std::string tableName, Bytes table,
                bool apart = true);
    ScratchDir dir;
    std::string plugin, bigName, tableName;
    Bytes big, table;
    bool apart;

    std::filesystem::path bigDir() const { return apart ? dir / "data" : dir.path(); }
    std::filesystem::path tableDir() const { return apart ? dir / "tables" : dir.path(); }
    std::filesystem::path bigFile() const { return bigDir() / bigName; }
    std::filesystem::path tableFile() const { return tableDir() / tableName; }
    std::filesystem::path lbaList() const { return tableDir() / (tableName + "-LBA.TXT"); }
    std::filesystem::path recordFile() const { return tableDir() / (tableName + ".vrn"); }
    std::filesystem::path relinkList() const { return tableDir() / (tableName + "-relink-LBA.TXT"); }
    std::filesystem::path memberDir() const { return bigDir() / ("@" + bigName); }
    std::filesystem::path rebuiltBig() const { return bigDir() / ("NEW-" + bigName); }
    std::filesystem::path rebuiltTable() const { return tableDir() / ("NEW-" + tableName); }

    void extract() const;
    void rebuild() const;
    // Extract LBA on the rebuilt pair: writes the LBA list of NEW- + tableName.
    void extract_rebuilt() const;
    std::filesystem::path rebuiltLbaList() const { return tableDir() / ("NEW-" + tableName + "-LBA.TXT"); }

    // quarry-cli `command` (unpack, repack, …) on the pair, run from the
    // scratch folder.
    CliRun cli(const std::string &command) const;
    // quarry-cli unpack and repack on the pair; a failing run fails the test.
    void unpack() const;
    void repack() const;
};

// quarry-cli unpack on `f` (its files apart) fails with `refusal` among its
// messages, and writes no member file, here or outside the two folders.
void expect_unpack_refused(const PairFixture &f, const std::string &refusal);

// A reader of a two-file format: the members the pair holds, in list order.
using PairReader = std::function<std::vector<samples::Member>(const samples::FilePair &)>;

// The whole workflow through quarry-cli on `f`: unpack, and every member file
// holds what `read` finds in the pair; member `grow` grows by 5000 bytes and
// member `shrink` shrinks to 3; repack. Then `read` gives the rebuilt pair's
// members with their new bytes under their old names, the rebuilt table file
// differs from the table file only in the 8 bytes at each listed table
// position, the plug-in's Extract LBA on the rebuilt pair lists every member
// at its new place (aligned to the plug-in's paddingUnit) with its new size,
// the two original files are unchanged, and nothing was written outside
// their two folders.
void expect_pair_round_trip(const PairFixture &f, const PairReader &read, std::size_t grow, std::size_t shrink);

// Every line of an LBA list (three-field layout); a malformed line fails the test.
std::vector<ListLine> read_list(const std::filesystem::path &path);

// The stops every two-file plug-in shares, each with its text and a non-zero
// exit: 101 (no table file), 102 and 103 (the LBA list or the record file
// cannot be created), 402, 404, 405 (no relink list, record file or table
// file) and 401 (the rebuilt table file cannot be created). `table` is a
// table file the plug-in reads without complaint.
void expect_common_pair_stops(const std::string &plugin, const std::string &tableName, const Bytes &table);

// Expects Extract LBA to stop with a message matching `message` and to leave
// both files, and the work files of an earlier run, as they were.
void expect_extract_stops(const PairFixture &f, const std::string &message);

// For every case: damages a copy of `table` and expects Extract LBA to stop
// with the damaged-table message naming the table file.
void expect_damaged_table_files_stop(const std::string &plugin, const std::string &tableName, const Bytes &table,
                                const std::vector<Damage> &cases);

} // namespace quarry::test
