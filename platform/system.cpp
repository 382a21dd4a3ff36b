// Files and the running program: the calls that differ between POSIX
// systems and Windows.
#include "quarry/platform.h"

#include <cstdio>
#include <string>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#  include <io.h>
#else
#  include <sys/resource.h>
#  include <sys/types.h>
#  include <unistd.h>
#endif

extern "C" {

int qz_replace_file(const char *from, const char *to)
{
#if defined(_WIN32)
    // rename() refuses an existing target on Windows; MoveFileEx replaces it in one step.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) ? 0 : -1;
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
    return _isatty(_fileno(stream)) ? 1 : 0;
#else
    return isatty(fileno(stream)) ? 1 : 0;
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

} // extern "C"
