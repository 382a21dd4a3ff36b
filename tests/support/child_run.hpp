// Running a piece of a test in a forked child process, so that a crash, a
// hang or an exit (a plug-in's stop with a code ends the process) ends only
// the child and the test learns how it ended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quarry::test {

struct ChildEnd {
    bool exited = false; // by exit() or return; `status` is the exit status
    int status = -1;
    int signal = 0;      // the signal that ended the child, when not exited
    bool hung = false;   // ended by the time limit

    bool exitedWith(int code) const { return exited && status == code; }
    // "exit status 3", "signal 11 (Segmentation fault)", "no end within the time limit".
    std::string describe() const;
};

struct ChildSettings {
    unsigned seconds = 30;  // time limit; 0 for none
    std::string errorFile;  // when set, the child's standard error goes to this file
    std::string folder;     // when set, the child's current folder
    // When set, the child may not make any file longer than this many bytes:
    // a write that would is refused with EFBIG (SIGXFSZ is ignored).
    int64_t fileSizeLimit = -1;
};

// Runs `body` in a forked child; its result is the child's exit status.
ChildEnd run_in_child(const ChildSettings &settings, const std::function<int()> &body);

} // namespace quarry::test
