// Copying byte ranges and whole files between open files: inside the kernel
// where the system offers it, else through one large reusable buffer.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#  define _FILE_OFFSET_BITS 64
#endif

#include "quarry/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#  if defined(__linux__)
#    include <linux/fs.h>
#    include <sys/ioctl.h>
#  endif
#endif

namespace {

std::atomic<bool> g_allow_kernel{true};

// The size of the buffer used when the kernel does not copy.
constexpr std::size_t kBufferSize = std::size_t(1) << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(4);

// The buffer stays with the thread, so copying many small members costs no
// allocation per member.
std::vector<char> &copy_buffer()
{
    thread_local std::vector<char> buffer(kBufferSize);
    return buffer;
}

// Reports progress at most every few milliseconds; false when cancelled.
class Progress {
public:
    Progress(qz_copy_progress callback, void *context) : callback_(callback), context_(context) {}
    bool step(uint64_t done)
    {
        if (!callback_) {
            qz_pump_messages();
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < kProgressInterval)
            return true;
        last_ = now;
        return callback_(context_, base + done) != 0;
    }
    uint64_t base = 0; // added to the counts of a part of the whole copy

private:
    qz_copy_progress callback_;
    void *context_;
    std::chrono::steady_clock::time_point last_{};
};

#if defined(_WIN32)

int64_t tell(FILE *stream) { return _ftelli64(stream); }
bool seek(FILE *stream, uint64_t offset) { return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0; }

// Large-buffer copy through the streams themselves.
int copy_buffered(FILE *from, uint64_t fromOffset, FILE *to, uint64_t toOffset, uint64_t length, uint64_t &done,
                  Progress &progress)
{
    const int64_t fromWas = tell(from);
    if (!seek(from, fromOffset + done))
        return QZ_COPY_READ_ERROR;
    if (!seek(to, toOffset + done))
        return QZ_COPY_WRITE_ERROR;
    std::vector<char> &buffer = copy_buffer();
    int result = QZ_COPY_OK;
    while (done < length) {
        const std::size_t chunk = length - done < buffer.size() ? static_cast<std::size_t>(length - done) : buffer.size();
        const std::size_t got = std::fread(buffer.data(), 1, chunk, from);
        if (got && std::fwrite(buffer.data(), 1, got, to) != got) {
            result = QZ_COPY_WRITE_ERROR;
            break;
        }
        done += got;
        if (got < chunk) {
            result = std::ferror(from) ? QZ_COPY_READ_ERROR : QZ_COPY_SHORT;
            break;
        }
        if (!progress.step(done)) {
            result = QZ_COPY_CANCELLED;
            break;
        }
    }
    if (fromWas >= 0)
        seek(from, static_cast<uint64_t>(fromWas));
    if (std::fflush(to) != 0 && result == QZ_COPY_OK)
        result = QZ_COPY_WRITE_ERROR;
    return result;
}

int copy_streams(FILE *from, uint64_t fromOffset, FILE *to, uint64_t toOffset, uint64_t length, uint64_t &done,
                 Progress &progress)
{
    return copy_buffered(from, fromOffset, to, toOffset, length, done, progress);
}

#else

// One step of a kernel copy; shorter copies than kHoleProbe do not look for
// holes in the source, and copies of at most kShortCopy bytes go through the
// destination stream's buffer.
constexpr uint64_t kKernelStep = uint64_t(16) << 20;
constexpr uint64_t kHoleProbe = uint64_t(1) << 20;
constexpr uint64_t kShortCopy = uint64_t(256) << 10;

int64_t tell(FILE *stream) { return ftello(stream); }
bool seek(FILE *stream, uint64_t offset) { return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0; }

// Large-buffer copy with positioned reads and writes on the descriptors.
int copy_buffered(int in, uint64_t fromOffset, int out, uint64_t toOffset, uint64_t length, uint64_t &done,
                  Progress &progress)
{
    std::vector<char> &buffer = copy_buffer();
    while (done < length) {
        const std::size_t chunk = length - done < buffer.size() ? static_cast<std::size_t>(length - done) : buffer.size();
        const ssize_t got = pread(in, buffer.data(), chunk, static_cast<off_t>(fromOffset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return QZ_COPY_READ_ERROR;
        }
        if (got == 0)
            return QZ_COPY_SHORT;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = pwrite(out, buffer.data() + written, static_cast<std::size_t>(got - written),
                                       static_cast<off_t>(toOffset + done + static_cast<uint64_t>(written)));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return QZ_COPY_WRITE_ERROR;
            written += put;
        }
        done += static_cast<uint64_t>(got);
        if (!progress.step(done))
            return QZ_COPY_CANCELLED;
    }
    return QZ_COPY_OK;
}

int copy_dense(int in, uint64_t fromOffset, int out, uint64_t toOffset, uint64_t length, uint64_t &done,
               Progress &progress)
{
#  if defined(__linux__)
    // The kernel copies while it can; any refusal (another file system, a
    // file kind it cannot copy, an old kernel) hands the rest to the buffer.
    if (g_allow_kernel.load(std::memory_order_relaxed)) {
        while (done < length) {
            off_t inAt = static_cast<off_t>(fromOffset + done);
            off_t outAt = static_cast<off_t>(toOffset + done);
            const uint64_t step = length - done < kKernelStep ? length - done : kKernelStep;
            const ssize_t copied = copy_file_range(in, &inAt, out, &outAt, static_cast<std::size_t>(step), 0);
            if (copied < 0 && errno == EINTR)
                continue;
            if (copied <= 0)
                break; // the buffered path tells an error or the source's end
            done += static_cast<uint64_t>(copied);
            if (!progress.step(done))
                return QZ_COPY_CANCELLED;
        }
    }
#  endif
    return copy_buffered(in, fromOffset, out, toOffset, length, done, progress);
}

// Holes of a sparse source (runs of zeros the file system does not store) are
// skipped when the copy goes to the end of the destination: there they read
// back as zeros too, and nothing needs writing. A copy into bytes the
// destination already has copies every byte.
int copy_descriptors(int in, uint64_t fromOffset, int out, uint64_t toOffset, uint64_t length, uint64_t &done,
                     Progress &progress)
{
    struct stat source, target;
    if (length < kHoleProbe || fstat(in, &source) != 0 || fstat(out, &target) != 0 || !S_ISREG(source.st_mode) ||
        !S_ISREG(target.st_mode) || toOffset < static_cast<uint64_t>(target.st_size))
        return copy_dense(in, fromOffset, out, toOffset, length, done, progress);
    const uint64_t sourceSize = static_cast<uint64_t>(source.st_size);
    const uint64_t end = sourceSize < fromOffset ? fromOffset : std::min(fromOffset + length, sourceSize);
    uint64_t at = fromOffset;
    bool holesKnown = true;
    while (at < end) {
        const off_t data = lseek(in, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno != ENXIO) {
            holesKnown = false; // the file system cannot tell: copy the rest byte for byte
            break;
        }
        const uint64_t dataAt = data < 0 ? end : std::min(static_cast<uint64_t>(data), end);
        if (dataAt >= end) {
            at = end;
            break;
        }
        const off_t hole = lseek(in, static_cast<off_t>(dataAt), SEEK_HOLE);
        const uint64_t holeAt = hole < 0 ? end : std::min(static_cast<uint64_t>(hole), end);
        uint64_t copied = 0;
        progress.base = dataAt - fromOffset;
        const int result =
            copy_dense(in, dataAt, out, toOffset + (dataAt - fromOffset), holeAt - dataAt, copied, progress);
        progress.base = 0;
        if (result != QZ_COPY_OK) {
            done = dataAt - fromOffset + copied;
            return result;
        }
        at = dataAt + copied;
    }
    done = at - fromOffset;
    if (!holesKnown)
        return copy_dense(in, fromOffset, out, toOffset, length, done, progress);
    // A hole at the end of the range leaves the destination short of it.
    if (fstat(out, &target) != 0)
        return QZ_COPY_WRITE_ERROR;
    if (static_cast<uint64_t>(target.st_size) < toOffset + done &&
        ftruncate(out, static_cast<off_t>(toOffset + done)) != 0)
        return QZ_COPY_WRITE_ERROR;
    return done < length ? QZ_COPY_SHORT : QZ_COPY_OK;
}

// A short range is read into the buffer and written through the stream, so
// that many short copies in a row leave the stream's buffer to gather their
// bytes into few large writes.
int copy_short(FILE *from, uint64_t fromOffset, FILE *to, uint64_t length)
{
    std::vector<char> &buffer = copy_buffer();
    const int in = fileno(from);
    std::size_t done = 0;
    int result = QZ_COPY_OK;
    while (done < length) {
        const ssize_t got = pread(in, buffer.data() + done, static_cast<std::size_t>(length) - done,
                                  static_cast<off_t>(fromOffset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            result = got < 0 ? QZ_COPY_READ_ERROR : QZ_COPY_SHORT;
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    if (done && std::fwrite(buffer.data(), 1, done, to) != done)
        return QZ_COPY_WRITE_ERROR;
    qz_pump_messages();
    return result;
}

int copy_streams(FILE *from, uint64_t fromOffset, FILE *to, uint64_t toOffset, uint64_t length, uint64_t &done,
                 Progress &progress)
{
    return copy_descriptors(fileno(from), fromOffset, fileno(to), toOffset, length, done, progress);
}

#endif

} // namespace

extern "C" {

void qz_copy_allow_kernel(int allow) { g_allow_kernel.store(allow != 0); }

int qz_copy_range(FILE *from, uint64_t from_offset, FILE *to, uint64_t length, qz_copy_progress progress,
                  void *context)
{
#if !defined(_WIN32)
    if (length <= kShortCopy)
        return copy_short(from, from_offset, to, length);
#endif
    if (std::fflush(to) != 0)
        return QZ_COPY_WRITE_ERROR;
    const int64_t at = tell(to);
    if (at < 0)
        return QZ_COPY_WRITE_ERROR;
    const uint64_t toOffset = static_cast<uint64_t>(at);
    Progress steps(progress, context);
    uint64_t done = 0;
    int result = copy_streams(from, from_offset, to, toOffset, length, done, steps);
    const int error = errno; // the failed call's reason, for the caller's message
    // Stand after what was written, however far that got.
    if (!seek(to, toOffset + done) && result == QZ_COPY_OK)
        result = QZ_COPY_WRITE_ERROR;
    else if (result != QZ_COPY_OK)
        errno = error;
    return result;
}

int qz_copy_range_to_new_file(FILE *from, uint64_t from_offset, uint64_t length, const char *path)
{
#if defined(_WIN32)
    const int out = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int out = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (out < 0)
        return errno == EEXIST ? QZ_COPY_EXISTS : QZ_COPY_OPEN_ERROR;
    Progress steps(nullptr, nullptr);
    uint64_t done = 0;
#if defined(_WIN32)
    int result = QZ_COPY_WRITE_ERROR;
    if (FILE *to = _fdopen(out, "wb")) {
        result = copy_buffered(from, from_offset, to, 0, length, done, steps);
        if (std::fclose(to) != 0 && result == QZ_COPY_OK)
            result = QZ_COPY_WRITE_ERROR;
    } else {
        _close(out);
    }
#else
    int result = length ? copy_descriptors(fileno(from), from_offset, out, 0, length, done, steps) : QZ_COPY_OK;
    if (close(out) != 0 && result == QZ_COPY_OK)
        result = QZ_COPY_WRITE_ERROR;
#endif
    if (result != QZ_COPY_OK) {
        const int error = errno; // the failed call's reason, not the removal's
        std::remove(path);
        errno = error;
    }
    return result;
}

int qz_copy_file(const char *from_path, const char *to_path, qz_copy_progress progress, void *context)
{
    FILE *from = std::fopen(from_path, "rb");
    if (!from)
        return QZ_COPY_OPEN_ERROR;
    FILE *to = std::fopen(to_path, "wb");
    if (!to) {
        const int error = errno;
        std::fclose(from);
        errno = error;
        return QZ_COPY_OPEN_ERROR;
    }
    int result = QZ_COPY_OK;
    bool cloned = false;
#if defined(__linux__) && defined(FICLONE)
    // A reflink shares the blocks: no bytes move at all.
    if (g_allow_kernel.load(std::memory_order_relaxed))
        cloned = ioctl(fileno(to), FICLONE, fileno(from)) == 0;
#endif
    if (!cloned) {
        uint64_t size = 0;
        if (!seek(from, 0) || std::fseek(from, 0, SEEK_END) != 0 || tell(from) < 0)
            result = QZ_COPY_READ_ERROR;
        else
            size = static_cast<uint64_t>(tell(from));
        if (result == QZ_COPY_OK)
            result = qz_copy_range(from, 0, to, size, progress, context);
    }
    int error = errno;
    std::fclose(from);
    if (std::fclose(to) != 0 && result == QZ_COPY_OK) {
        result = QZ_COPY_WRITE_ERROR;
        error = errno;
    }
    if (result != QZ_COPY_OK) {
        std::remove(to_path);
        errno = error;
    }
    return result;
}

} // extern "C"
