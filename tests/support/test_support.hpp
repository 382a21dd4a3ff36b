// Shared helpers of the tests: scratch folders, calling a built plug-in the
// way the host does (load by path, look up by name, call, unload), and file
// comparisons.
#pragma once

#include "samples/samples.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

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

std::string read_text(const std::filesystem::path &path);
void write_text(const std::filesystem::path &path, const std::string &text);

// Offsets at which two equally long byte strings differ.
std::vector<std::size_t> differing_offsets(const Bytes &a, const Bytes &b);

// One run of the built quarry-cli with `arguments` (already quoted for the
// shell), its output and errors caught in files inside `dir`.
struct CliRun {
    int status = -1;
    std::string out, err;
};
std::string quote(const std::string &text); // for the shell: 'text'
CliRun run_cli(const ScratchDir &dir, const std::string &arguments);

} // namespace quarry::test
