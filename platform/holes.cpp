// Finding the holes of sparse files, so that comparisons can pass over them.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#  define _FILE_OFFSET_BITS 64
#endif

#include "quarry/platform.h"

#include <cstdio>

#if !defined(_WIN32)
#  include <unistd.h>
#endif

#if defined(SEEK_DATA) && !defined(_WIN32)
namespace {

// lseek on the stream's descriptor, whose offset is the stream's business:
// it is put back. -1 on failure.
off_t look_up(FILE *file, uint64_t at, int whence)
{
    const int fd = fileno(file);
    const off_t was = lseek(fd, 0, SEEK_CUR);
    if (was < 0)
        return -1;
    const off_t found = lseek(fd, static_cast<off_t>(at), whence);
    lseek(fd, was, SEEK_SET);
    return found;
}

} // namespace
#endif

extern "C" uint64_t qz_skip_hole(FILE *file, uint64_t at)
{
#if defined(SEEK_DATA) && !defined(_WIN32)
    const off_t data = look_up(file, at, SEEK_DATA);
    if (data >= 0)
        return static_cast<uint64_t>(data) > at ? static_cast<uint64_t>(data) : at;
    // Only a hole up to the end (or no answer): the end is where data would begin.
    const off_t end = look_up(file, 0, SEEK_END);
    return end >= 0 && static_cast<uint64_t>(end) > at ? static_cast<uint64_t>(end) : at;
#else
    (void)file;
    return at;
#endif
}

extern "C" uint64_t qz_next_hole(FILE *file, uint64_t at)
{
#if defined(SEEK_HOLE) && !defined(_WIN32)
    const off_t hole = look_up(file, at, SEEK_HOLE);
    return hole >= 0 && static_cast<uint64_t>(hole) > at ? static_cast<uint64_t>(hole) : UINT64_MAX;
#else
    (void)file;
    (void)at;
    return UINT64_MAX;
#endif
}
