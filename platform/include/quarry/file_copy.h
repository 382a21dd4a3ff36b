/* Copying a whole file inside the kernel where the system allows it. */
#ifndef QUARRY_FILE_COPY_H
#define QUARRY_FILE_COPY_H

#include "quarry/platform.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Copies the file `from` to `to` (created, or truncated when it exists):
 * a reflink where the file system shares blocks, else a kernel-side copy of
 * the ranges that hold data (holes stay holes), else through a buffer, with
 * message pump steps between blocks. Returns 0 on success, else an error
 * code of the system; `to` may then hold part of the copy. */
QZ_PLATFORM_API int qz_copy_file(const char *from, const char *to);

#if defined(__cplusplus)
}
#endif

#endif
