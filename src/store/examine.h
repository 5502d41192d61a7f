// What the kelodb tool may use of the library, beside the public entry
// points and the record decoders of records.h: configuring with a result,
// the dump with a result and its text, and reading the three store files
// under the readers' lock. The tool knows no global, path or lock of the
// library; everything it learns comes back through these results.
#ifndef KELO_EXAMINE_H
#define KELO_EXAMINE_H

#include "examine_file.h"
#include "operations.h"
#include "records.h"
#include "result.h"

#include "KELODesktopDB.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
// The record size of a store file: 128, 80 or 8272.
std::size_t kelo_record_size(int file);

// The log file's length now (0 without one), and its text from mark on: what
// the calls in between (and any other process) logged, to show to a user.
std::int64_t kelo_log_mark();
std::string kelo_log_since(std::int64_t mark);

// A path or key (bytes, UTF-8 where they are) as plain text shows it:
// control characters in the form the log writes them ("<U+001B>") and each
// byte that is not UTF-8 by its value ("<0xFF>"), so that no text from a
// store file or a command line starts a line or drives a terminal.
std::string kelo_shown_path(const std::string& utf8);

// Bytes read in place of the files' own, so that a store is read as a
// planned repair would leave it before anything is changed: the new TOC
// file whole (null: the file as it is), and the positions of the upload
// records whose name positions would read 0 (null: none).
struct kelo_examine_after {
    const std::vector<unsigned char>* toc;
    const std::vector<std::int64_t>* cleared_names;
};

// The three store files, indexed by KELO_FILE_DB, _TOC and _NAMES.
struct kelo_examine_store {
    kelo_examine_file file[KELO_STORE_FILES];
    const kelo_examine_after* after = nullptr; // read as the files are
};

// Takes the readers' lock (saves wait; other readers go on), opens the three
// store files and calls with_files with them, its result into *work_result
// (when not null); then closes them and releases the lock. Returns ok when
// with_files was called; else, without calling it, the lock's failure or
// KELO_CANNOT_OPEN with the store file that could not be opened or sized.
kelo_result kelo_read_store(int (*with_files)(const kelo_examine_store* s, void* ctx), void* ctx, int* work_result);

// Inside with_files: calls each(ctx, pos, bytes) for every whole record of file
// in file order, bytes holding the file's record size. each returns 1 to go
// on, 0 to stop. Returns ok when done or stopped, KELO_CANNOT_READ with the
// file when a read failed.
kelo_result kelo_each_record(const kelo_examine_store* s, int file,
                             int (*each)(void* ctx, std::int64_t pos, const unsigned char* bytes), void* ctx);

// Inside with_files: calls each(ctx, pos, bytes) for every valid record of
// file that lies off the grid and that a position names as a lookup follows
// it: an upload record that a valid TOC record of its key names, a name
// record that a valid upload record (on the grid, or off it so named)
// names. TOC records are found only by scans: none. In file order, each
// once; each returns 1 to go on. Returns ok, or KELO_CANNOT_READ with the
// file that could not be read.
kelo_result kelo_each_off_grid(const kelo_examine_store* s, int file,
                               int (*each)(void* ctx, std::int64_t pos, const unsigned char* bytes), void* ctx);

// Inside with_files: reads the record-size bytes at pos of file into out (any pos,
// on the grid or not). Returns ok when read; KELO_MISSING when they do not
// lie within the file, KELO_CANNOT_READ when the read failed, with the file.
kelo_result kelo_record_at(const kelo_examine_store* s, int file, std::int64_t pos, unsigned char* out);

// Inside with_files: reads the n bytes at pos of file into out, as
// kelo_record_at reads a record, so that a pass over many records reads in
// large blocks. Returns as kelo_record_at.
kelo_result kelo_bytes_at(const kelo_examine_store* s, int file, std::int64_t pos, std::size_t n, unsigned char* out);

#endif
