// Calling a plug-in entry point in a child process (the helper program
// quarry-plugin-call), so that a plug-in that stops with a code, crashes or
// hangs ends only the child: the caller learns the stop text or the signal and
// goes on. While the child runs the caller keeps taking message pump steps.
#pragma once

#include "result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quarry {

// How the entry point is called and what it gives back.
enum class EntryKind { Table, Number, Text, Probe };

struct ChildCallSettings {
    std::string helper;       // path of quarry-plugin-call
    int tableIdleSeconds = 300; // EXTRACTLBA/REBUILDLBA: silence (no pump step) before the child is ended
    int smallIdleSeconds = 20;  // the five small entry points
};

struct ChildCall {
    std::string library; // path of the plug-in file
    std::string entry;   // exported name
    EntryKind kind = EntryKind::Number;
    std::vector<std::string> texts; // Table: the four path texts; Text: the one argument;
                                    // Probe: folder and name of every file, in pairs
    int32_t number = 0;             // Number: the argument
};

struct ChildOutcome {
    OperationResult result;
    std::string text;  // Text: the returned text
    int32_t number = 0; // Number: the returned value
    std::vector<std::string> probes; // Probe: one answer per file probed, in order (child_report::kProbe)
};

// Runs `call` in a child process and waits for it, taking message pump steps.
// Done with the entry point's result; Failed with the binding failure text;
// Stopped with the plug-in's "Code ..." text, or with "the plug-in ... ended
// with signal ..." when the child crashed or went silent for too long. Message
// boxes the plug-in showed without stopping are passed on to qz_message_box.
// After a child that ended abnormally, the temporary work files
// ("*.quarry-tmp") it left in `workFolders` are removed.
ChildOutcome call_in_child(const ChildCallSettings &settings, const ChildCall &call,
                           const std::vector<std::string> &workFolders);

// Ends a child call that is under way (the program is ending): the child is
// killed and its temporary work files removed. Safe to call at any time.
void end_child_call();

// Everything a quick end of the program must do first: end a child call and
// remove the temporary files that the host's own operations are writing.
void discard_unfinished_work();

// The report the helper program writes to the parent: a sequence of records
// of one kind byte, a 32-bit little-endian length and that many bytes.
namespace child_report {
inline constexpr char kBox = 'B';       // a message box: the icon as text, a NUL, the text
inline constexpr char kText = 'T';      // a text result
inline constexpr char kNumber = 'N';    // a number result, as decimal text
inline constexpr char kBinding = 'F';   // a binding failure: its reason as a decimal number, a NUL, the text
inline constexpr char kHeartbeat = 'H'; // the plug-in took a message pump step
inline constexpr char kProbe = 'P';     // one file's probe: confidence as decimal text, NUL, reason, NUL, table name
std::string record(char kind, const std::string &payload);
} // namespace child_report

} // namespace quarry
