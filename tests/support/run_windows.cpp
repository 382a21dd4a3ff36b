// Running programs from the tests on Windows: cmd.exe commands.
#include "test_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

namespace quarry::test {

namespace {
// The test programs write "\n" as it stands, so that the messages a stopped
// process leaves on its error stream read the same as on other systems.
const bool g_binary_streams = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}();
} // namespace

// cmd.exe takes a double-quoted text as one argument; a path holds no quote.
std::string quote(const std::string &s) { return "\"" + s + "\""; }

int run_in_folder(const std::string &folder, const std::string &program, const std::string &arguments,
                  const std::string &out, const std::string &err)
{
    // cmd.exe /c keeps the line's quotes as they are when it does not begin with one.
    const std::string command = "cd /d " + quote(folder) + " && " + quote(program + ".exe") + " " + arguments +
                                " >" + quote(out) + " 2>" + quote(err) + " <NUL";
    // 9009 is cmd.exe's own status for a program it could not start; Wine
    // now and then fails to start a process, so that is tried twice more.
    // The program itself never ends with 9009.
    constexpr int kNotStarted = 9009;
    int status = kNotStarted;
    for (int attempt = 0; attempt < 3 && status == kNotStarted; ++attempt)
        status = std::system(command.c_str());
    return status;
}

std::string process_token() { return std::to_string(_getpid()); }

std::string console_text(std::string text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

void set_environment(const char *name, const std::string &value) { _putenv_s(name, value.c_str()); }

void unset_environment(const char *name) { _putenv_s(name, ""); } // an empty value removes the variable

bool file_names_take_utf8() { return false; }

std::string abort_description() { return "exit status 3"; }

std::optional<uint64_t> bytes_read_by_this_process()
{
    IO_COUNTERS counters{};
    if (!GetProcessIoCounters(GetCurrentProcess(), &counters))
        return std::nullopt;
    return counters.ReadTransferCount;
}

} // namespace quarry::test
