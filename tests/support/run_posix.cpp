// Running programs from the tests on POSIX systems: /bin/sh commands.
#include "test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quarry::test {

// The folder and file names go through samples::shell_quote before they are put into the /bin/sh
// command line.
std::string quote(const std::string &s) { return samples::shell_quote(s); }

int run_in_folder(const std::string &folder, const std::string &program, const std::string &arguments,
                  const std::string &out, const std::string &err)
{
    // `arguments` goes into the line as it stands, so the caller quotes any path inside it.
    // Standard input comes from /dev/null, so a program that reads input finds it empty.
    const std::string command = "cd " + quote(folder) + " && " + quote(program) + " " + arguments + " >" + quote(out) +
                                " 2>" + quote(err) + " </dev/null";
    const int raw = std::system(command.c_str());
    // std::system returns a wait status. A normal exit gives its exit code, while a program ended
    // by a signal, such as abort's, gives -1.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string process_token() { return std::to_string(::getpid()); }

std::string console_text(std::string text) { return text; }

void set_environment(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

void unset_environment(const char *name) { unsetenv(name); }

bool file_names_take_utf8() { return true; }

std::string abort_description() { return "signal 6 (Aborted)"; }

std::optional<uint64_t> bytes_read_by_this_process()
{
    // Linux: "rchar" counts every byte read(), pread() and their kin returned.
    std::ifstream io("/proc/self/io");
    std::string field;
    uint64_t value = 0;
    // Each entry of /proc/self/io is a name and a number, and the loop reads these pairs until it
    // meets rchar:. Where the file cannot be opened, the first read fails and the result is empty.
    while (io >> field >> value)
        if (field == "rchar:")
            return value;
    return std::nullopt;
}

} // namespace quarry::test
