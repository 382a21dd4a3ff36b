// Files and the running program: the calls that differ between POSIX
// systems and Windows.
#include "quarry/platform.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#  include <io.h>
#else
#  include <fcntl.h>
#  include <sys/file.h>
#  include <sys/ioctl.h>
#  include <sys/resource.h>
#  include <sys/stat.h>
#  include <sys/types.h>
#  include <unistd.h>
#endif

extern "C" {

int qz_replace_file(const char *from, const char *to)
{
#if defined(_WIN32)
    // rename() refuses an existing target on Windows; MoveFileEx replaces it in one step.
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
        return 0;
    // The caller tells the reason from errno, as on other systems.
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        errno = EEXIST;
        break;
    default:
        errno = EACCES;
        break;
    }
    return -1;
#else
    return std::rename(from, to) == 0 ? 0 : -1;
#endif
}

int qz_file_seek(FILE *stream, uint64_t offset)
{
#if defined(_WIN32)
    return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0 ? 0 : -1;
#else
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
#endif
}

int64_t qz_file_tell(FILE *stream)
{
#if defined(_WIN32)
    return _ftelli64(stream);
#else
    return ftello(stream);
#endif
}

int64_t qz_file_size(FILE *stream)
{
#if defined(_WIN32)
    const __int64 here = _ftelli64(stream);
    if (here < 0 || _fseeki64(stream, 0, SEEK_END) != 0)
        return -1;
    const __int64 end = _ftelli64(stream);
    _fseeki64(stream, here, SEEK_SET);
#else
    const off_t here = ftello(stream);
    if (here < 0 || fseeko(stream, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(stream);
    fseeko(stream, here, SEEK_SET);
#endif
    return end;
}

int64_t qz_file_written_ns(const char *path)
{
#if defined(_WIN32)
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return INT64_MIN;
    const uint64_t ticks = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    constexpr uint64_t kTicksFrom1601To1970 = 116444736000000000ULL; // 100-ns steps
    return (static_cast<int64_t>(ticks) - static_cast<int64_t>(kTicksFrom1601To1970)) * 100;
#else
    struct stat st;
    if (stat(path, &st) != 0)
        return INT64_MIN;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
}

int qz_file_sync(FILE *stream)
{
#if defined(_WIN32)
    return _commit(_fileno(stream)) == 0 ? 0 : -1;
#else
    return fsync(fileno(stream)) == 0 ? 0 : -1;
#endif
}

void qz_sync_all_files(void)
{
#if defined(_WIN32)
    _flushall(); // Windows has no call for every file system at once: the open streams at least
#else
    sync();
#endif
}

double qz_processor_seconds(void)
{
#if defined(_WIN32)
    // The children's times are not gathered on Windows; this process's are.
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    const auto seconds = [](const FILETIME &t) {
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
#else
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage usage {};
        getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
#endif
}

int qz_file_is_terminal(FILE *stream)
{
#if defined(_WIN32)
    // _isatty is true for every character device, NUL too: only a console
    // answers GetConsoleMode.
    const int fd = _fileno(stream);
    DWORD mode = 0;
    return _isatty(fd) && GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) ? 1 : 0;
#else
    return isatty(fileno(stream)) ? 1 : 0;
#endif
}

int qz_terminal_columns(FILE *stream)
{
    if (!qz_file_is_terminal(stream))
        return 0;
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &info))
        return 0;
    // The window's width, not the buffer's (which may be far wider).
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
#endif
}

const char *qz_program_path(void)
{
    static const std::string path = [] {
#if defined(_WIN32)
        std::string buffer(MAX_PATH, '\0');
        for (;;) {
            const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (n == 0)
                return std::string();
            if (n < buffer.size())
                return buffer.substr(0, n);
            buffer.resize(buffer.size() * 2);
        }
#else
        std::string buffer(4096, '\0');
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        return n > 0 && static_cast<std::size_t>(n) < buffer.size() ? buffer.substr(0, static_cast<std::size_t>(n))
                                                                    : std::string();
#endif
    }();
    return path.c_str();
}

int qz_link_file(const char *target, const char *link)
{
    if (std::getenv("QUARRY_LINK_BY_COPY"))
        return qz_copy_file(target, link, nullptr, nullptr) == QZ_COPY_OK ? QZ_LINK_COPY : QZ_LINK_FAILED;
#if defined(_WIN32)
    // Hard links need the same NTFS volume, symbolic links Developer Mode or
    // administrator rights; a copy always works but costs the file's size.
#  ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#    define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#  endif
    char full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(target, sizeof full, full, nullptr);
    const char *absolute = n > 0 && n < sizeof full ? full : target;
    // A hard link first: it needs no rights and every program opens it as
    // the file itself.
    if (CreateHardLinkA(link, target, nullptr))
        return QZ_LINK_HARD;
    if (CreateSymbolicLinkA(link, absolute, SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return QZ_LINK_SYMBOLIC;
    if (qz_copy_file(target, link, nullptr, nullptr) == QZ_COPY_OK)
        return QZ_LINK_COPY;
    return QZ_LINK_FAILED;
#else
    std::string absolute = target;
    if (!absolute.empty() && absolute[0] != '/') {
        char here[4096];
        if (getcwd(here, sizeof here))
            absolute = std::string(here) + "/" + absolute;
    }
    if (symlink(absolute.c_str(), link) == 0)
        return QZ_LINK_SYMBOLIC;
    if (::link(target, link) == 0)
        return QZ_LINK_HARD;
    if (qz_copy_file(target, link, nullptr, nullptr) == QZ_COPY_OK)
        return QZ_LINK_COPY;
    return QZ_LINK_FAILED;
#endif
}

struct qz_file_lock {
    std::string path;
#if defined(_WIN32)
    HANDLE handle;
#else
    int fd;
#endif
};

qz_file_lock *qz_lock_file(const char *path)
{
#if defined(_WIN32)
    // No sharing: a second program cannot open the file while this one holds it.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    return new (std::nothrow) qz_file_lock{path, h};
#else
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return nullptr;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return nullptr;
        }
        // The holder before may have removed the file between our open and
        // our lock: the lock counts only while the name still means this file.
        struct stat held {}, named {};
        if (fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return new (std::nothrow) qz_file_lock{path, fd};
        close(fd);
    }
    return nullptr;
#endif
}

void qz_unlock_file(qz_file_lock *lock)
{
    if (!lock)
        return;
#if defined(_WIN32)
    CloseHandle(lock->handle);
    DeleteFileA(lock->path.c_str());
#else
    unlink(lock->path.c_str());
    close(lock->fd);
#endif
    delete lock;
}

} // extern "C"
