// What the kelodb tool may use of the library, and all of it: the public
// entry points; the record layouts, decoders and results (store/records.h,
// store/record_place.h, store/result.h); the operations of
// store/operations.h; the store files' record readers (store/store_files.h);
// the checks, repair and compaction beside this header (store_check.h,
// store_repair.h, compact.h); the platform layer for its own files and text
// (platform/platform.h, platform/utf.h); and what is declared below:
// configuring with a result, the log's text and its misses as values, and
// reading the three store files under the readers' lock. The tool changes
// no global of the library; what it learns comes back through these results.
#ifndef KELO_EXAMINE_H
#define KELO_EXAMINE_H

#include "store/operations.h"
#include "store/records.h"
#include "store/result.h"
#include "store/store_files.h"

#include "KELODesktopDB.h"

#include <cstdint>
#include <string>

// Sets the log threshold and the configuration directory, as the two
// configuration entry points do but without logging. Returns ok when at
// least one of the three store files is there; KELO_MISSING with
// KELO_FILE_STORE when none is, or with KELO_FILE_DIR when dir names nothing
// (configured all the same); not configured, the previous directory left in
// place: KELO_EMPTY_PATH (dir is null) or KELO_TOO_LONG (a path derived from
// it would not fit), with KELO_FILE_DIR.
kelo_result kelo_configure_quietly(const kelo_wide* dir, int log_level);

// A file's name inside the directory, such as "KELO_UPLOAD_DB.db".
const kelo_wide* kelo_file_name(int file);

// The log file's length now (0 without one), and its text from mark on: what
// the calls in between (and any other process) logged, to show to a user.
std::int64_t kelo_log_mark();
std::string kelo_log_since(std::int64_t mark);

// From kelo_hold_log_misses on, what the library would write to standard
// error because its log could not be written is counted instead;
// kelo_release_log_misses ends that and returns how much was counted.
void kelo_hold_log_misses();
std::uint64_t kelo_release_log_misses();

// A path or key (bytes, UTF-8 where they are) as plain text shows it:
// control characters in the form the log writes them ("<U+001B>") and each
// byte that is not UTF-8 by its value ("<0xFF>"), so that no text from a
// store file or a command line starts a line or drives a terminal.
std::string kelo_shown_path(const std::string& utf8);

// Takes the readers' lock (saves wait; other readers go on), opens the three
// store files and calls with_files with them, its result into *work_result
// (when not null); then closes them and releases the lock. Returns ok when
// with_files was called; else, without calling it, the lock's failure or
// KELO_CANNOT_OPEN with the store file that could not be opened or sized.
kelo_result kelo_read_store(int (*with_files)(const kelo_examine_store* s, void* ctx), void* ctx, int* work_result);

// Opens each of the three store files that is there (a missing one is not
// present), calls work with them, puts its result in *work_result and
// closes them again. Returns ok, or KELO_CANNOT_OPEN with the first file that
// could not be opened or sized, without calling work. The caller holds the
// lock it needs.
kelo_result kelo_with_store_files(int (*work)(kelo_examine_store* s, void* ctx), void* ctx, int* work_result);

#endif
