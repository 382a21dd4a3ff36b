// Finding the holes of sparse files, so that comparisons can pass over them.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#  define _FILE_OFFSET_BITS 64
#endif

#include "quarry/platform.h"

#include <cstdio>

#if !defined(_WIN32)
#  include <unistd.h>
#endif

extern "C" uint64_t qz_skip_hole(FILE *file, uint64_t at)
{
#if defined(SEEK_DATA) && !defined(_WIN32)
    // The descriptor's offset is the stream's business: it is put back.
    const int fd = fileno(file);
    const off_t was = lseek(fd, 0, SEEK_CUR);
    if (was < 0)
        return at;
    uint64_t next = at;
    const off_t data = lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data >= 0) {
        if (static_cast<uint64_t>(data) > at)
            next = static_cast<uint64_t>(data);
    } else {
        // Only a hole up to the end: the end is where data would begin.
        const off_t end = lseek(fd, 0, SEEK_END);
        if (end >= 0 && static_cast<uint64_t>(end) > at)
            next = static_cast<uint64_t>(end);
    }
    lseek(fd, was, SEEK_SET);
    return next;
#else
    (void)file;
    return at;
#endif
}

extern "C" uint64_t qz_next_hole(FILE *file, uint64_t at)
{
#if defined(SEEK_HOLE) && !defined(_WIN32)
    const int fd = fileno(file);
    const off_t was = lseek(fd, 0, SEEK_CUR);
    if (was < 0)
        return UINT64_MAX;
    const off_t hole = lseek(fd, static_cast<off_t>(at), SEEK_HOLE);
    lseek(fd, was, SEEK_SET);
    return hole >= 0 && static_cast<uint64_t>(hole) > at ? static_cast<uint64_t>(hole) : UINT64_MAX;
#else
    (void)file;
    (void)at;
    return UINT64_MAX;
#endif
}
