/* Quarry plug-in interface: the header for plug-in authors, usable from C
 * and C++.
 *
 * A plug-in is a shared library with the extension .qzv in one of the
 * host's plug-in folders: Quarry-Plugins beside the Quarry programs, the
 * installed folder (lib/quarry/plugins), the user's folder
 * (~/.local/share/quarry/plugins) or a folder named by QUARRY_PLUGIN_PATH;
 * see plugin-authors.md. The host loads it afresh for
 * every single call, looks the entry point up by its bare name, calls it and
 * unloads it again; a plug-in therefore keeps no state between calls.
 *
 * Strings:
 *   - arguments are plain NUL-terminated texts owned by the caller; a plug-in
 *     copies what it needs and never frees them;
 *   - a text result (OnOpen1, OnOpen2, Onfileid) is allocated with
 *     qz_string_new of the platform library and released by the caller with
 *     qz_string_free, so it outlives the unloaded plug-in.
 *
 * Calling convention: callee-clean (__stdcall) on 32-bit Windows, the
 * platform's C convention elsewhere. Every function marked QUARRY_EXPORT is an
 * export; Windows builds strip the "@N" decoration at link time, so every
 * entry point is exported by its bare name.
 *
 * Module identity: every plug-in records the module name "vorn_Plugins.qzv",
 * as its ELF soname (DT_SONAME) or in its PE export directory. The host
 * counts a file as a plug-in when the first 15 characters agree.
 *
 * Failure: EXTRACTLBA and REBUILDLBA report nothing; on a file that cannot be
 * opened or a damaged table they show a "Code ..." message and end the process
 * (qz_stop_with_code). The host learns their outcome from the work files. */
#ifndef QUARRY_PLUGIN_H
#define QUARRY_PLUGIN_H

#include <stdint.h>

#include "quarry/platform.h"

#define QUARRY_CALL QZ_CALL
#define QUARRY_EXPORT QZ_EXPORT

#define QUARRY_MODULE_NAME "vorn_Plugins.qzv"
#define QUARRY_MODULE_IDENTITY_LENGTH 15
#define QUARRY_PLUGIN_FOLDER "Quarry-Plugins"
#define QUARRY_PLUGIN_EXTENSION ".qzv"
/* Separator that follows every item of a filter text. */
#define QUARRY_FILTER_SEPARATOR '\x01'

/* openMode: which files the user opens, and after which the work files are named. */
#define QUARRY_OPEN_BIG_FILE 1        /* big file only; work files named after it */
#define QUARRY_OPEN_TABLE_NAMED 2     /* big file and table file; work files named after the table file */
#define QUARRY_OPEN_BIG_NAMED 3       /* big file and table file; work files named after the big file */

/* paddingUnit: member alignment in a rebuilt archive. */
#define QUARRY_PADDING_NONE 0
#define QUARRY_PADDING_SECTORS 1      /* 2048-byte alignment; list offsets count sectors */

/* Onkeepplaces: the table stores every member's offset and size apart. */
#define QUARRY_KEEP_PLACES 1
/* Onkeepplaces: the table stores only where each member begins; its size runs
 * to the next member's start. A changed member may only be written back into
 * its own slot (the last one may grow at the end of the file); one that does
 * not fit is refused, since moving it would change its neighbour's size. */
#define QUARRY_KEEP_PLACES_IN_SLOT 2

/* Onprobe: how sure a plug-in is that a file is of its format (0 to 100). */
#define QUARRY_PROBE_NONE 0   /* not of this format, or nothing to go on */
#define QUARRY_PROBE_MAX 100
#define QUARRY_PROBE_TEXT 1024 /* bytes of each text field of quarry_probe_found, NUL included */

/* What a probe found besides its confidence: a reason in a few words and, for
 * a format with a table file, the name of the table file it found in the
 * same folder (empty for one-file formats). Both are NUL-terminated and cut
 * to fit. */
typedef struct quarry_probe_found {
    char reason[QUARRY_PROBE_TEXT];
    char tableName[QUARRY_PROBE_TEXT];
} quarry_probe_found;

#if defined(__cplusplus)
extern "C" {
#endif

typedef void(QUARRY_CALL *quarry_lba_entry)(const char *archiveFolder, const char *archiveName,
                                            const char *tableFolder, const char *tableName);
typedef char *(QUARRY_CALL *quarry_text_entry)(const char *ignored);
typedef int32_t(QUARRY_CALL *quarry_number_entry)(int32_t ignored);
typedef int32_t(QUARRY_CALL *quarry_probe_entry)(const char *folder, const char *name, quarry_probe_found *found);

/* Reads the archive's table; writes the LBA list and the record file. */
QUARRY_EXPORT void QUARRY_CALL EXTRACTLBA(const char *archiveFolder, const char *archiveName,
                                          const char *tableFolder, const char *tableName);
/* Writes the relink list's offsets and sizes into the rebuilt archive's table
 * (or into the rebuilt table file of a two-file format). */
QUARRY_EXPORT void QUARRY_CALL REBUILDLBA(const char *archiveFolder, const char *archiveName,
                                          const char *tableFolder, const char *tableName);
/* Filter texts of the open dialogs for the big file and for the table file
 * (the latter only for openMode 2 and 3). */
QUARRY_EXPORT char *QUARRY_CALL OnOpen1(const char *ignored);
QUARRY_EXPORT char *QUARRY_CALL OnOpen2(const char *ignored);
/* The description text shown when the plug-in is picked. */
QUARRY_EXPORT char *QUARRY_CALL Onfileid(const char *ignored);
/* paddingUnit and openMode. */
QUARRY_EXPORT int32_t QUARRY_CALL Onpadding(int32_t ignored);
QUARRY_EXPORT int32_t QUARRY_CALL Onopencheck(int32_t ignored);

/* Optional: the keep-places repack. Besides the full Rebuild File, which lays
 * every member out afresh, the host can repack an archive keeping every
 * unchanged member at its old offset: it copies the big file, writes each
 * changed member back into its old slot (from its offset to the next member's
 * offset) when it still fits, and moves only the others to the end of their
 * file or into a slot an earlier moved member left free. The relink list and
 * REBUILDLBA work as for the full rebuild.
 *
 * A plug-in whose table stores each member's offset and size independently
 * of the other entries exports Onkeepplaces returning QUARRY_KEEP_PLACES (the
 * frame's QUARRY_DEFINE_KEEP_PLACES does that); one whose sizes follow from
 * the next entry's offset returns QUARRY_KEEP_PLACES_IN_SLOT, and the host
 * then never moves a member. The host refuses the keep-places repack for
 * plug-ins without it, which keep working as before. */
QUARRY_EXPORT int32_t QUARRY_CALL Onkeepplaces(int32_t ignored);

/* Optional: recognising a file. The host asks every plug-in that exports
 * Onprobe about the file folder + name (the big file; folder ends with the
 * separator) and picks the plug-in only when one claims it clearly above the
 * others; plug-ins without Onprobe are never guessed. The probe:
 *   - returns its confidence, QUARRY_PROBE_NONE (0) to QUARRY_PROBE_MAX (100):
 *       90-100  a signature, and the table agrees with the file;
 *       60-89   no signature, but the table (or the table file found beside
 *               the big file) agrees with the file in several ways;
 *       30-59   the table fits, but formats without a signature look alike;
 *               or a signature whose table is damaged (the plug-in is the
 *               right one, its Extract LBA will say what is wrong);
 *       1-29    only the name fits;
 *     a value outside 0-100 is taken as 0;
 *   - fills `found` (zeroed by the caller) with its reason and, for a format
 *     with a table file, the table file's name in the same folder;
 *   - reads only the first bytes and the table it needs, writes nothing, and
 *     never stops the process: every count and offset is hostile, and a
 *     file it cannot read is simply not its format.
 * Like every entry point it is called in a child process, one library load
 * for many files. With the frame, QUARRY_DEFINE_PROBE(fn) defines it. */
QUARRY_EXPORT int32_t QUARRY_CALL Onprobe(const char *folder, const char *name, quarry_probe_found *found);

#if defined(__cplusplus)
}
#endif

#endif
