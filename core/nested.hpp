// Archives inside archives: a disc image holds DATA.AFS, which holds the
// files to translate. The nested unpack unpacks an archive and then every
// member that one plug-in clearly recognises, into that member's own member
// folder beside it, level by level; the nested repack rebuilds, from the
// innermost out, the archives whose member files changed, each rebuilt inner
// archive standing in for its member file while the archive around it is
// rebuilt. The member folders and the original archives stay as they are;
// what is rebuilt is the "NEW-" file beside each archive.
#pragma once

#include "observer.hpp"
#include "plugin_manager.hpp"
#include "result.hpp"
#include "host_state.hpp"

#include <cstdint>
#include <string>

namespace quarry {

struct NestedLimits {
    int depth = 4;                     // levels of archives below the outermost one
    uint64_t archives = 10000;         // archives unpacked in all
    // Member bytes written in all: this many times the outermost archive's
    // size plus `bytesAllowance`. Archives do not compress, so only tables
    // whose entries point at the same bytes again and again exceed it.
    uint64_t bytesFactor = 5;
    uint64_t bytesAllowance = 64ull << 20;
};

// The record of a nested unpack beside the outermost archive: its name +
// "-nested.txt". The nested repack reads it to know the archives and how
// their member files looked when they were unpacked.
std::string nested_record_path(const HostState &outer);

// `outer` has its plug-in picked and its paths set. Every note (archives
// unpacked, members left alone and why) goes to observer.note; the
// operations' own messages of inner levels are not shown. Fails when the
// outermost archive cannot be unpacked; an inner archive that cannot is
// named and left as a member file.
OperationResult unpack_nested(const PluginManager &plugins, OperationObserver &observer, const HostState &outer,
                              const NestedLimits &limits = {});

// Prints the plan (the archives to repack, innermost first) through
// observer.note, then repacks them. Refuses, before writing anything, a
// member folder edited at two levels at once: an inner archive whose member
// file was replaced while files in its own member folder changed too.
// `keepPlaces`: the keep-places repack wherever the plug-in offers it.
OperationResult repack_nested(const PluginManager &plugins, OperationObserver &observer, const HostState &outer,
                              bool keepPlaces);

} // namespace quarry
