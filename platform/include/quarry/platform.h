/* Quarry platform layer: the few services that the host and every plug-in
 * share. It stands in for the desktop class library: the string allocator
 * shared across module boundaries, the message box, the message pump step,
 * stopping with a code, and loading libraries at run time.
 *
 * Plain C so that plug-ins written in C can use it. */
#ifndef QUARRY_PLATFORM_H
#define QUARRY_PLATFORM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(_WIN32)
#  if defined(QUARRY_PLATFORM_BUILD)
#    define QZ_PLATFORM_API __declspec(dllexport)
#  else
#    define QZ_PLATFORM_API __declspec(dllimport)
#  endif
#else
#  define QZ_PLATFORM_API __attribute__((visibility("default")))
#endif

/* Plug-in entry points: callee-clean (__stdcall) on 32-bit Windows, the
 * platform's C convention elsewhere; exported from the plug-in's library. */
#if defined(_WIN32)
#  define QZ_CALL __stdcall
#  define QZ_EXPORT __declspec(dllexport)
#else
#  define QZ_CALL
#  define QZ_EXPORT __attribute__((visibility("default")))
#endif

/* What a program file's name ends with (quarry-plugin-call.exe on Windows). */
#if defined(_WIN32)
#  define QZ_PROGRAM_SUFFIX ".exe"
#else
#  define QZ_PROGRAM_SUFFIX ""
#endif

/* printf-style format checking. mingw-w64 builds use the C99 printf of its
 * own runtime (__USE_MINGW_ANSI_STDIO), so "%zu" and "%lld" work there too. */
#if defined(__MINGW32__)
#  define QZ_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(gnu_printf, format_index, first_arg)))
#elif defined(__GNUC__)
#  define QZ_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#else
#  define QZ_PRINTF_FORMAT(format_index, first_arg)
#endif

#if defined(__cplusplus)
#  define QZ_NORETURN [[noreturn]]
extern "C" {
#elif defined(__GNUC__)
#  define QZ_NORETURN __attribute__((noreturn))
#else
#  define QZ_NORETURN
#endif

/* Message box icons. */
#define QZ_ICON_INFORMATION 0x40
#define QZ_ICON_EXCLAMATION 0x30

/* Exit status of a process ended by qz_stop_with_code. Never 0: a stop is a
 * failure, and a script must be able to tell it from success. */
#define QZ_STOP_EXIT_STATUS 3

/* Strings handed across a module boundary are allocated here and released
 * here, whichever module made or received them. */
QZ_PLATFORM_API char *qz_string_new(const char *text);
QZ_PLATFORM_API char *qz_string_new_len(const char *text, size_t length);
QZ_PLATFORM_API void qz_string_free(char *text);

/* The message box. By default the text goes to standard error; the host
 * installs its own handler (a dialog, or the command line's report). */
typedef void (*qz_message_box_handler)(void *context, const char *text, int icon);
QZ_PLATFORM_API void qz_set_message_box_handler(qz_message_box_handler handler, void *context);
/* The handler installed now (null: standard error), for a caller that passes
 * the texts on changed for a while. */
QZ_PLATFORM_API void qz_get_message_box_handler(qz_message_box_handler *handler, void **context);
QZ_PLATFORM_API void qz_message_box(const char *text, int icon);

/* The message pump step: lets the host dispatch its pending window messages
 * so that the window keeps painting during long loops. Returns 0 when the
 * application is quitting, else 1. Calls reach the handler at most once every
 * few milliseconds, so a loop may call it as often as it likes. */
typedef int (*qz_pump_handler)(void *context);
QZ_PLATFORM_API void qz_set_pump_handler(qz_pump_handler handler, void *context);
QZ_PLATFORM_API int qz_pump_messages(void);

/* Stopping with a code: show the text in a message box with the information
 * icon, run the registered clean-ups (newest first), then end the process
 * with QZ_STOP_EXIT_STATUS. */
typedef void (*qz_cleanup_fn)(void *context);
QZ_PLATFORM_API void qz_push_stop_cleanup(qz_cleanup_fn fn, void *context);
QZ_PLATFORM_API void qz_pop_stop_cleanup(qz_cleanup_fn fn, void *context);
QZ_NORETURN QZ_PLATFORM_API void qz_stop_with_code(const char *text);
/* Runs and forgets the registered clean-ups (newest first), for a program
 * that ends at once by other means. */
QZ_PLATFORM_API void qz_run_stop_cleanups(void);
/* A program that calls plug-ins inside its own process (a test driver) may
 * take over the end of a stop: after the message box and the clean-ups the
 * handler is called with the stop's text instead of ending the process. It
 * must not return (it throws or jumps out); if it does, the process ends as
 * usual. A null handler restores the default. In 32-bit Windows programs,
 * whose modules each unwind on their own, an exception cannot pass back
 * through this library: jump out (longjmp) there instead. */
typedef void (*qz_stop_handler)(void *context, const char *text);
QZ_PLATFORM_API void qz_set_stop_handler(qz_stop_handler handler, void *context);

/* Loading libraries at run time (dlopen on ELF systems, LoadLibrary on
 * Windows). Failures leave a code and the system's own words for it
 * (dlerror; FormatMessage of the GetLastError code) for qz_library_last_error*. */
typedef struct qz_library qz_library;
QZ_PLATFORM_API qz_library *qz_library_load(const char *path);
QZ_PLATFORM_API void *qz_library_symbol(qz_library *library, const char *name);
QZ_PLATFORM_API void qz_library_free(qz_library *library);
QZ_PLATFORM_API int qz_library_last_error(void);
QZ_PLATFORM_API const char *qz_library_last_error_text(void);

/* Files and the program. */
/* Moves the file `from` to `to`, replacing a file of that name. 0 on success;
 * else -1 with the reason in errno. */
QZ_PLATFORM_API int qz_replace_file(const char *from, const char *to);
/* Seeks a stream to a 64-bit offset from its start. 0 on success. */
QZ_PLATFORM_API int qz_file_seek(FILE *stream, uint64_t offset);
/* A stream's 64-bit position, or -1. */
QZ_PLATFORM_API int64_t qz_file_tell(FILE *stream);
/* A stream's length in bytes (its position stays), or -1. */
QZ_PLATFORM_API int64_t qz_file_size(FILE *stream);
/* When the file was last written, in nanoseconds since 1970 at the finest
 * step the system keeps (100 ns on Windows), or INT64_MIN when it cannot be
 * read. Finer than std::filesystem's times on Windows, which keep seconds. */
QZ_PLATFORM_API int64_t qz_file_written_ns(const char *path);
/* Writes a stream's flushed data through to the disk. 0 on success. */
QZ_PLATFORM_API int qz_file_sync(FILE *stream);
/* Writes every file system's pending data to disk, where the system can. */
QZ_PLATFORM_API void qz_sync_all_files(void);
/* Processor seconds (user and system) used so far by this program and the
 * child processes it has waited for. */
QZ_PLATFORM_API double qz_processor_seconds(void);
/* Nonzero when the stream is a terminal (console). */
QZ_PLATFORM_API int qz_file_is_terminal(FILE *stream);
/* The width in columns of the terminal (console window) the stream writes
 * to, or 0 when it is none or the system cannot tell. */
QZ_PLATFORM_API int qz_terminal_columns(FILE *stream);
/* The full path of the running program, or "" when the system cannot tell. */
QZ_PLATFORM_API const char *qz_program_path(void);

/* Makes `link` stand for the existing file `target`, for a program that
 * opens it by the new name: a symbolic link where the system allows one, else
 * a hard link (same volume only), else a copy of the whole file (Windows
 * without the right to make symbolic links, on another volume). Returns the
 * kind made, or QZ_LINK_FAILED (nothing is left at `link`). With the
 * environment variable QUARRY_LINK_BY_COPY set, it copies at once, as on a
 * file system that holds no links (FAT, exFAT). */
#define QZ_LINK_SYMBOLIC 0
#define QZ_LINK_HARD 1
#define QZ_LINK_COPY 2
#define QZ_LINK_FAILED (-1)
QZ_PLATFORM_API int qz_link_file(const char *target, const char *link);

/* An exclusive lock on the file `path` (created when missing) for as long as
 * the program holds it; NULL when another program holds it or the file cannot
 * be made. qz_unlock_file releases the lock and removes the file. */
typedef struct qz_file_lock qz_file_lock;
QZ_PLATFORM_API qz_file_lock *qz_lock_file(const char *path);
QZ_PLATFORM_API void qz_unlock_file(qz_file_lock *lock);

/* Child processes with a report channel: a pipe from the child to the caller.
 * qz_child_start runs argv[0] (a path) with the arguments argv (ended by
 * NULL); every argument equal to QZ_CHILD_CHANNEL_ARGUMENT is replaced by the
 * text that names the channel's writing end in the child, which the child
 * passes to qz_channel_write. The child's standard input reads nothing; its
 * standard output and error are the caller's. On failure NULL, with a text
 * in `error`. */
#define QZ_CHILD_CHANNEL_ARGUMENT "@report-channel@"
typedef struct qz_child qz_child;
typedef struct qz_child_end {
    int exited;  /* nonzero: the child ended by itself, with `status` */
    int status;  /* exit status when it exited */
    int signal;  /* else the signal that ended it (0 where there are none) */
} qz_child_end;
QZ_PLATFORM_API qz_child *qz_child_start(const char *const *argv, char *error, size_t error_size);
/* Waits at most timeout_ms for bytes on the channel: the count read (> 0), 0
 * when none came in time, -1 when the channel is closed. */
QZ_PLATFORM_API long qz_child_read(qz_child *child, void *buffer, size_t size, int timeout_ms);
/* Ends the child at once and waits until it is gone. */
QZ_PLATFORM_API void qz_child_kill(qz_child *child);
/* Waits for the child to end, tells how, and releases it. */
QZ_PLATFORM_API void qz_child_wait(qz_child *child, qz_child_end *end);
/* The name of a signal that ended a child ("unknown signal" if none). */
QZ_PLATFORM_API const char *qz_signal_name(int signal);
/* In the child: writes to the channel that `channel` names. 0 on success. */
QZ_PLATFORM_API int qz_channel_write(const char *channel, const void *data, size_t length);

/* Copying bytes between files, inside the kernel where the system can
 * (copy_file_range on Linux) and through large buffers elsewhere or when the
 * kernel declines. The progress callback gets the bytes copied so far at most
 * once every few milliseconds; it returns 0 to cancel the copy. Without a
 * callback, each step runs the message pump instead. */
#define QZ_COPY_OK 0
#define QZ_COPY_SHORT 1        /* the source ended before the range did */
#define QZ_COPY_READ_ERROR 2
#define QZ_COPY_WRITE_ERROR 3
#define QZ_COPY_CANCELLED 4
#define QZ_COPY_OPEN_ERROR 5   /* qz_copy_file only: a file would not open */
#define QZ_COPY_EXISTS 6       /* qz_copy_range_to_new_file only: the file is there already */
/* After a read, write or open error, errno holds the failed call's reason. */
typedef int (*qz_copy_progress)(void *context, uint64_t done);

/* Copies `length` bytes of `from`, starting at `from_offset`, to `to` at its
 * current position, and leaves `to` positioned after them. `to` must not be
 * open for appending. The position of `from` is left as it was. Short ranges
 * go through the buffer of `to`; longer ones flush it first and then copy
 * beside it. Returns one of the QZ_COPY_ codes; on
 * QZ_COPY_SHORT the bytes the source had are written and `to` stands after
 * them. */
QZ_PLATFORM_API int qz_copy_range(FILE *from, uint64_t from_offset, FILE *to, uint64_t length,
                                  qz_copy_progress progress, void *context);

/* Copies the whole file `from_path` to `to_path` (created or truncated),
 * sharing the blocks (a reflink) where the file system can, else as
 * qz_copy_range does. On failure the destination is removed. */
QZ_PLATFORM_API int qz_copy_file(const char *from_path, const char *to_path, qz_copy_progress progress,
                                 void *context);

/* Copies `length` bytes of `from`, starting at `from_offset`, into a new file
 * at `path`, as qz_copy_range does but with no stream or buffer of its own:
 * inside the kernel for ranges of any length where it can. The file must not
 * exist yet: then QZ_COPY_EXISTS, and nothing is touched; QZ_COPY_OPEN_ERROR
 * when it cannot be created. On any other failure the new file is removed. */
QZ_PLATFORM_API int qz_copy_range_to_new_file(FILE *from, uint64_t from_offset, uint64_t length, const char *path);

/* The first offset from `at` on at which `file` may hold data: past a hole
 * (a run of zeros the file system does not store), the offset where data
 * begins again, or the file's length when only a hole follows. Where the
 * system cannot tell, `at` itself. */
QZ_PLATFORM_API uint64_t qz_skip_hole(FILE *file, uint64_t at);

/* The first offset after `at` at which a hole begins, for an `at` that holds
 * data: the end of the data there (the file's length when it runs to the
 * end). UINT64_MAX where the system cannot tell. */
QZ_PLATFORM_API uint64_t qz_next_hole(FILE *file, uint64_t at);

/* For tests and measurements: 0 makes the copies above use only the
 * large-buffer path, 1 (the default) lets the kernel copy. */
QZ_PLATFORM_API void qz_copy_allow_kernel(int allow);

#if defined(__cplusplus)
}
#endif

#endif
