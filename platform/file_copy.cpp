#include "quarry/file_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t kBlock = 1 << 20;

int copy_through_buffer(const char *from, const char *to)
{
    std::FILE *in = std::fopen(from, "rb");
    if (!in)
        return errno ? errno : EIO;
    std::FILE *out = std::fopen(to, "wb");
    if (!out) {
        int error = errno ? errno : EIO;
        std::fclose(in);
        return error;
    }
    std::vector<char> buffer(kBlock);
    int error = 0;
    for (;;) {
        std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got > 0 && std::fwrite(buffer.data(), 1, got, out) != got) {
            error = EIO;
            break;
        }
        if (got < buffer.size()) {
            if (std::ferror(in))
                error = EIO;
            break;
        }
        qz_pump_messages();
    }
    std::fclose(in);
    if (std::fclose(out) != 0 && error == 0)
        error = EIO;
    return error;
}

#if defined(__linux__)
// The data ranges of `in` (found with SEEK_DATA and SEEK_HOLE), each copied
// with copy_file_range; the length is set at the end, so holes stay holes.
// Returns -1 when the system offers no such copy between these files, so the
// caller falls back to the buffer.
int copy_in_kernel(int in, int out, off_t length)
{
#if defined(FICLONE)
    if (ioctl(out, FICLONE, in) == 0)
        return 0;
#endif
    off_t at = 0;
    bool copied_any = false; // before the first copy a failure may still fall back
    while (at < length) {
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break; // nothing but a hole up to the end
            return copied_any ? errno : -1;
        }
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            hole = length;
        if (hole > length)
            hole = length;
        off_t src = data, dst = data;
        while (src < hole) {
            const std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(hole - src, off_t(1) << 30));
            ssize_t copied = copy_file_range(in, &src, out, &dst, chunk, 0);
            if (copied < 0)
                return !copied_any && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)
                           ? -1
                           : errno;
            if (copied == 0)
                return EIO; // the file shrank under us
            copied_any = true;
            qz_pump_messages();
        }
        at = hole;
    }
    return ftruncate(out, length) == 0 ? 0 : errno;
}
#endif

} // namespace

extern "C" int qz_copy_file(const char *from, const char *to)
{
#if defined(__linux__)
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = errno ? errno : EINVAL;
        close(in);
        return error;
    }
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        int error = errno;
        close(in);
        return error;
    }
    int result = copy_in_kernel(in, out, st.st_size);
    close(in);
    if (close(out) != 0 && result == 0)
        result = errno;
    if (result >= 0)
        return result;
#endif
    return copy_through_buffer(from, to);
}
