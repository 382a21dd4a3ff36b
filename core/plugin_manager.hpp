// Finding the plug-ins and calling them. Every entry point is bound for one
// call only: load the library by path, look the entry point up by its name,
// call it, unload the library.
#pragma once

#include "host_state.hpp"
#include "plugin_folders.hpp"
#include "observer.hpp"
#include "plugin_call.hpp"
#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarry {

inline constexpr char kPlaceholderEntry[] = "@No Data Type Selected";

// One plug-in's answer about one file.
struct ProbeAnswer {
    int32_t confidence = 0; // 0 to 100
    std::string reason;
    std::string tableName; // two-file formats: the table file found in the file's folder
};

// The folder "Quarry-Plugins" beside the running program.
std::string default_plugin_folder();

// The helper program quarry-plugin-call beside the running program.
std::string default_plugin_call_helper();

class PluginManager {
public:
    // One folder, searched alone (--plugins, the tests).
    explicit PluginManager(std::string folder);
    // Several folders, a later one's file replacing an earlier one's of the
    // same name (default_plugin_folders()).
    explicit PluginManager(std::vector<PluginFolder> folders);

    const std::vector<PluginFolder> &folders() const { return folders_; }
    // The plug-in files the folders hold, one per name, and where each came from.
    std::vector<PluginFile> files() const { return find_plugin_files(folders_); }

    // From now on every entry point is called in a child process through the
    // helper program: a plug-in that stops with a code, crashes or hangs ends
    // the call with Status::Stopped instead of the calling process.
    void callInChildProcess(ChildCallSettings settings);
    bool callsInChildProcess() const { return !child_.helper.empty(); }
    // The file of the entry in the last folder that has it; in the last folder
    // when none has it.
    std::string libraryPath(const std::string &entry) const;

    // The plug-in list: the placeholder entry first, then the plug-in file
    // names in sorted order.
    std::vector<std::string> list() const;

    // The number of listed files whose module name carries the plug-in
    // identity. Stops with plugin_messages::kListedFileUnreadable when a listed
    // file cannot be read.
    OperationResult count(int &valid) const;

    // Picking an entry of the list: openMode and the description text from the
    // plug-in, then the identity check of its file.
    OperationResult pick(const std::string &entry, HostState &state) const;

    // One bound call each. A binding failure gives Status::Failed with the
    // text and reason of PluginBinding (plugin_binding.hpp).
    OperationResult callLba(const std::string &entry, const char *name, const HostState &state) const;
    OperationResult callNumber(const std::string &entry, const char *name, int32_t argument, int32_t &result) const;
    OperationResult callText(const std::string &entry, const char *name, const std::string &argument,
                             std::string &result) const;

    // The optional entry point Onkeepplaces: `supported` is set when the
    // plug-in exports it and says that its table stores every member's offset
    // and size independently. A plug-in without it is no failure.
    OperationResult keepsPlaces(const std::string &entry, bool &supported) const;
    // The same, with the plug-in's answer: 0 without the entry point or with an
    // answer the host does not know, else QUARRY_KEEP_PLACES or
    // QUARRY_KEEP_PLACES_IN_SLOT.
    OperationResult keepPlacesMode(const std::string &entry, int32_t &mode) const;

    // The optional entry point Onprobe for every file of `files` (full
    // paths), one library load (in a child process when calls go there) for
    // many files. A file whose probe crashed or hung gets confidence 0 and
    // says so in its reason; the files after it are still probed. Failed
    // with the "GetProcAddress failed. ..." text when the plug-in has no
    // Onprobe: it is never guessed.
    OperationResult probe(const std::string &entry, const std::vector<std::string> &files,
                          std::vector<ProbeAnswer> &answers) const;

private:
    std::vector<PluginFolder> folders_;
    ChildCallSettings child_;
};

} // namespace quarry
