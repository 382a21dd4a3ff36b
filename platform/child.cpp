// Child processes with a report channel (a pipe from the child to the
// caller): POSIX spawn and poll, or CreateProcess and an inherited pipe handle.
#include "quarry/platform.h"
#include "quarry/system_reason.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <cerrno>
#  include <csignal>
#  include <fcntl.h>
#  include <poll.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char **environ;
#endif

namespace {

// Copies text into the caller's buffer with snprintf, which cuts it to size-1 bytes plus a
// terminator; a null buffer or zero size leaves the message out.
void put_error(char *error, size_t size, const std::string &text)
{
    if (error && size)
        std::snprintf(error, size, "%s", text.c_str());
}

} // namespace

#if defined(_WIN32)

// The caller owns this from start until qz_child_wait, which closes both handles and deletes it;
// killed makes the wait report a signal instead of the exit code.
struct qz_child {
    HANDLE process = nullptr;
    HANDLE channel = nullptr; // reading end
    bool killed = false;
};

namespace {
// Windows has no signals: a child ended by qz_child_kill is reported as
// POSIX systems report one ended by SIGKILL.
constexpr int kKilled = 9;
} // namespace

namespace {

std::string system_message(DWORD code) { return quarry::system_error_text(code); }

// One argument quoted so that the C runtime's command-line parser gives it
// back unchanged: backslashes double only before a quote.
void append_argument(std::string &line, const std::string &argument)
{
    if (!line.empty())
        line += ' ';
    // Bare only when nothing needs quoting; an empty argument still gets a pair of quotes, or it
    // would vanish from the line.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += argument;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote itself: a\"b
        // becomes "a\\\"b". Other backslashes stay as they are.
        if (c == '"')
            line.append(backslashes * 2 + 1, '\\');
        else
            line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

} // namespace

extern "C" {

// Both pipe ends start inheritable, and the read end is then made private. The child finds the
// write end through the decimal handle value that replaces each QZ_CHILD_CHANNEL_ARGUMENT. An
// inherited handle keeps its value in the child, and qz_channel_write parses it back.
qz_child *qz_child_start(const char *const *argv, char *error, size_t error_size)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        put_error(error, error_size, "Cannot start " + std::string(argv[0]) + ": " + system_message(GetLastError()));
        return nullptr;
    }
    // Only the write end and the NUL handle should be inherited; the read end stays with the
    // caller.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);

    // Turns the write end's handle value into the decimal text that replaces the channel argument.
    const std::string channel = std::to_string(reinterpret_cast<uintptr_t>(writeEnd));
    std::string line;
    for (const char *const *a = argv; *a; ++a)
        append_argument(line, std::strcmp(*a, QZ_CHILD_CHANNEL_ARGUMENT) == 0 ? channel : std::string(*a));

    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = nul;
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // CreateProcessA may write into the command line, so it gets a terminated, writable copy.
    std::vector<char> mutableLine(line.begin(), line.end());
    mutableLine.push_back('\0');
    // A start can fail for a moment (a scanner holding the program file just
    // written, a system short of resources): two more tries, unless the
    // program is missing or no program.
    BOOL started = FALSE;
    DWORD code = 0;
    // At most three tries, with waits of 50 and then 100 ms between them. code holds the previous
    // failure, so a missing file or a bad program format stops at once.
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) {
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_EXE_FORMAT)
                break;
            Sleep(50 * attempt);
        }
        started = CreateProcessA(argv[0], mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                                 &info);
        code = GetLastError();
    }
    // The caller's copy of the write end goes on both paths. After that, only the child holds it,
    // so the pipe breaks once the child closes it or exits.
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!started) {
        CloseHandle(readEnd);
        put_error(error, error_size, "Cannot start " + std::string(argv[0]) + ": " + system_message(code));
        return nullptr;
    }
    // Only the process handle is kept.
    CloseHandle(info.hThread);
    qz_child *child = new qz_child;
    child->process = info.hProcess;
    child->channel = readEnd;
    return child;
}

// Returns the count of bytes read (at most size), 0 when timeout_ms passes with nothing waiting,
// or -1 once the pipe is broken. A timeout of 0 looks once.
long qz_child_read(qz_child *child, void *buffer, size_t size, int timeout_ms)
{
    // Anonymous pipes cannot be waited on: look, and sleep a little between looks.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(child->channel, nullptr, 0, nullptr, &waiting, nullptr))
            return -1; // broken: the child closed its end
        if (waiting > 0) {
            DWORD got = 0;
            // Asks for no more than is waiting, so ReadFile returns at once.
            const DWORD want = static_cast<DWORD>(size < waiting ? size : waiting);
            if (!ReadFile(child->channel, buffer, want, &got, nullptr))
                return -1;
            return static_cast<long>(got);
        }
        if (std::chrono::steady_clock::now() >= until)
            return 0;
        Sleep(1);
    }
}

void qz_child_kill(qz_child *child)
{
    TerminateProcess(child->process, 1);
    // Waits for the process to end, so a later qz_child_wait sees it finished and reports the
    // kill.
    WaitForSingleObject(child->process, INFINITE);
    child->killed = true;
}

void qz_child_wait(qz_child *child, qz_child_end *end)
{
    WaitForSingleObject(child->process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child->process, &code);
    // A killed child gives exited 0, status -1 and signal 9, the same as SIGKILL on POSIX;
    // otherwise it gives exited 1 and the exit code.
    end->exited = child->killed ? 0 : 1;
    end->status = child->killed ? -1 : static_cast<int>(code);
    end->signal = child->killed ? kKilled : 0;
    CloseHandle(child->process);
    CloseHandle(child->channel);
    delete child;
}

const char *qz_signal_name(int signal) { return signal == kKilled ? "Killed" : "unknown signal"; }

// Loops until every byte is written; returns -1 when a write fails or writes nothing, and 0 on
// success.
int qz_channel_write(const char *channel, const void *data, size_t length)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(channel, nullptr, 10)));
    const char *at = static_cast<const char *>(data);
    while (length > 0) {
        DWORD wrote = 0;
        if (!WriteFile(handle, at, static_cast<DWORD>(length), &wrote, nullptr) || wrote == 0)
            return -1;
        at += wrote;
        length -= wrote;
    }
    return 0;
}

} // extern "C"

#else

// reaped is set once qz_child_kill has collected status, so qz_child_wait does not wait for the
// same pid twice.
struct qz_child {
    pid_t pid = -1;
    int channel = -1; // reading end
    bool reaped = false;
    int status = 0;
};

namespace {
// The child's end of the channel: this descriptor number.
constexpr int kChannelFd = 3;
} // namespace

extern "C" {

// pipe2 with O_CLOEXEC keeps both ends out of the child. Only the copy that dup2 places on
// descriptor 3 crosses the exec, because a dup2 copy does not carry close-on-exec. Standard input
// reads /dev/null, and the child inherits standard output and standard error.
qz_child *qz_child_start(const char *const *argv, char *error, size_t error_size)
{
    std::vector<std::string> args;
    for (const char *const *a = argv; *a; ++a)
        args.push_back(std::strcmp(*a, QZ_CHILD_CHANNEL_ARGUMENT) == 0 ? std::to_string(kChannelFd) : *a);
    // list points into args, which must outlive the spawn; posix_spawn takes non-const char
    // pointers.
    std::vector<char *> list;
    for (std::string &a : args)
        list.push_back(a.data());
    list.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        put_error(error, error_size, "Cannot start " + args[0] + ": " + quarry::system_reason(errno));
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kChannelFd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns its error number and does not set errno, so spawned is the reason given.
    const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, list.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the caller's write end closed, read sees end-of-file once the child's descriptor 3
    // closes.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        put_error(error, error_size, "Cannot start " + args[0] + ": " + quarry::system_reason(spawned));
        return nullptr;
    }
    qz_child *child = new qz_child;
    child->pid = pid;
    child->channel = fds[0];
    return child;
}

long qz_child_read(qz_child *child, void *buffer, size_t size, int timeout_ms)
{
    if (child->channel < 0)
        return -1;
    pollfd p{child->channel, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms);
    // An interrupted poll counts as a timeout, so the caller simply reads again.
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return 0;
    if (ready < 0)
        return -1;
    const ssize_t got = read(child->channel, buffer, size);
    if (got > 0)
        return static_cast<long>(got);
    // got 0 is end-of-file, the child's end closed, and becomes -1; an interrupted read becomes 0.
    return got < 0 && errno == EINTR ? 0 : -1;
}

void qz_child_kill(qz_child *child)
{
    if (child->reaped)
        return;
    kill(child->pid, SIGKILL);
    // Reaps the child, retrying when a signal interrupts waitpid; status is kept for
    // qz_child_wait.
    while (waitpid(child->pid, &child->status, 0) < 0 && errno == EINTR) {
    }
    child->reaped = true;
}

void qz_child_wait(qz_child *child, qz_child_end *end)
{
    if (!child->reaped)
        while (waitpid(child->pid, &child->status, 0) < 0 && errno == EINTR) {
        }
    end->exited = WIFEXITED(child->status) ? 1 : 0;
    // Exit status only for a normal exit, else -1; a child ended by SIGKILL gives exited 0, status
    // -1 and signal 9.
    end->status = end->exited ? WEXITSTATUS(child->status) : -1;
    end->signal = WIFSIGNALED(child->status) ? WTERMSIG(child->status) : 0;
    if (child->channel >= 0)
        close(child->channel);
    delete child;
}

const char *qz_signal_name(int signal)
{
    const char *name = strsignal(signal);
    // strsignal may return null for a number it does not know.
    return name ? name : "unknown signal";
}

int qz_channel_write(const char *channel, const void *data, size_t length)
{
    // channel is the decimal descriptor text that the start placed in the child's arguments.
    const int fd = std::atoi(channel);
    const char *at = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t n = write(fd, at, length);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, so the loop cannot spin without progress.
        if (n <= 0)
            return -1;
        at += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

} // extern "C"

#endif
