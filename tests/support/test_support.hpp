// Shared helpers of the tests: scratch folders, calling a built plug-in the
// way the host does (load by path, look up by name, call, unload), and file
// comparisons.
#pragma once

#include "samples/samples.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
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
    std::string folder() const { return path_.string() + "/"; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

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
void write_text(const std::filesystem::path &path, const std::string &text);

// One run of quarry-cli with `arguments` (paths in them quoted with quote()),
// its standard output and error caught in files in `dir`.
struct CliRun {
    int status = -1;
    std::string out, err;
};
std::string quote(const std::string &s);
CliRun run_cli(const ScratchDir &dir, const std::string &arguments);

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

} // namespace quarry::test
