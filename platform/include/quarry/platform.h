/* Quarry platform layer: the few services that the host and every plug-in
 * share. It stands in for the desktop class library: the string allocator
 * shared across module boundaries, the message box, the message pump step,
 * stopping with a code, and loading libraries at run time.
 *
 * Plain C so that plug-ins written in C can use it. */
#ifndef QUARRY_PLATFORM_H
#define QUARRY_PLATFORM_H

#include <stddef.h>

#if defined(_WIN32)
#  if defined(QUARRY_PLATFORM_BUILD)
#    define QZ_PLATFORM_API __declspec(dllexport)
#  else
#    define QZ_PLATFORM_API __declspec(dllimport)
#  endif
#else
#  define QZ_PLATFORM_API __attribute__((visibility("default")))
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
 * usual. A null handler restores the default. */
typedef void (*qz_stop_handler)(void *context, const char *text);
QZ_PLATFORM_API void qz_set_stop_handler(qz_stop_handler handler, void *context);

/* Loading libraries at run time (dlopen on ELF systems, LoadLibrary on
 * Windows). Failures leave a code and a text for qz_library_last_error*. */
typedef struct qz_library qz_library;
QZ_PLATFORM_API qz_library *qz_library_load(const char *path);
QZ_PLATFORM_API void *qz_library_symbol(qz_library *library, const char *name);
QZ_PLATFORM_API void qz_library_free(qz_library *library);
QZ_PLATFORM_API int qz_library_last_error(void);
QZ_PLATFORM_API const char *qz_library_last_error_text(void);

#if defined(__cplusplus)
}
#endif

#endif
