// What the kelodb tool may use of the library, beside the public entry
// points and the record decoders of records.h: configuring with a result,
// the dump with a result and its text, and reading the three store files
// under the readers' lock. The tool knows no global, path or lock of the
// library; everything it learns comes back through these results.
#ifndef KELO_EXAMINE_H
#define KELO_EXAMINE_H

#include "examine_file.h"
#include "records.h"

#include "KELODesktopDB.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What kelo_examine_configure found.
enum {
    KELO_DIR_REFUSED = 0,  // not configured: dir is null or a path derived from it would not fit
    KELO_DIR_STORE = 1,    // configured, and at least one of the three store files is there
    KELO_DIR_NO_STORE = 2, // configured, but none of the three store files is there
    KELO_DIR_MISSING = 3,  // configured, but dir names nothing
};

// Sets the log threshold and the configuration directory, as the two
// configuration entry points do but without logging. A refused directory
// leaves the previous one in place.
int kelo_examine_configure(const kelo_wide* dir, int log_level);

// The record key of a pair (remote null: of the local path alone) into out,
// zero-filled first. Returns 1, or 0 when no key could be computed.
int kelo_examine_key(const kelo_wide* local, const char* remote, char out[KELO_KEY_FIELD]);
// The record key of a remote path's name record.
int kelo_examine_remote_key(const char* remote, char out[KELO_KEY_FIELD]);

// 1 when the last attempt of this process to take the store lock was
// refused: another process held the lock too long, or the system refused it.
// Tells a failed save, lookup, dump or read that could not lock the store
// from one that failed otherwise.
int kelo_examine_lock_failed();

// The files of a configuration directory.
enum {
    KELO_FILE_DB = 0,
    KELO_FILE_TOC = 1,
    KELO_FILE_NAMES = 2,
    KELO_STORE_FILES = 3, // the three above are the store files
    KELO_FILE_LOG = 3,
    KELO_FILE_DUMP = 4,
};

// A file's name inside the directory, such as "KELO_UPLOAD_DB.db".
const kelo_wide* kelo_examine_file_name(int file);
// The record size of a store file: 128, 80 or 8272.
std::size_t kelo_examine_record_size(int file);

// The log file's length now (0 without one), and its text from mark on: what
// the calls in between (and any other process) logged, to show to a user.
std::int64_t kelo_examine_log_mark();
std::string kelo_examine_log_since(std::int64_t mark);

// Results of kelo_store_dump. Every failure has been logged where it happened.
enum {
    KELO_DUMP_DONE = 1,         // the whole dump was written
    KELO_DUMP_CANNOT_LOCK = 2,  // the store lock could not be taken: nothing written
    KELO_DUMP_NO_TOC = 3,       // the TOC file could not be opened: no dump file written
    KELO_DUMP_NO_OUTPUT = 4,    // the dump file could not be opened: nothing written
    KELO_DUMP_NO_DB = 5,        // the DB file could not be opened: the dump ends after the TOC part
    KELO_DUMP_NO_NAMES = 6,     // the names file could not be opened: the dump ends after "DB DUMP:"
    KELO_DUMP_WRITE_FAILED = 7, // writing the dump file failed: it is incomplete
    KELO_DUMP_READ_FAILED = 8,  // the TOC or DB file could not be read to its end: the dump is incomplete
};

// Receives the dump text piece by piece as it is written to the dump file:
// UTF-8 with "\n" line ends (the file holds the platform's line ends).
typedef void (*kelo_text_sink)(void* ctx, const char* utf8, std::size_t n);

// Writes the dump file of the configured store under the exclusive store
// lock, handing each piece of text also to sink (when not null). Every loop
// is bounded by its file's size when the dump opened it.
int kelo_store_dump(kelo_text_sink sink = nullptr, void* ctx = nullptr);

// The three store files, indexed by KELO_FILE_DB, _TOC and _NAMES.
struct kelo_examine_store {
    kelo_examine_file file[KELO_STORE_FILES];
};

// Results of kelo_examine_read.
enum {
    KELO_READ_CANNOT_LOCK = -1, // the readers' lock could not be taken
    KELO_READ_CANNOT_OPEN = -2, // a store file that is there could not be opened or sized
};

// Takes the readers' lock (saves wait; other readers go on), opens the three
// store files and calls with_files with them; then closes them and releases the
// lock. Returns with_files's result, or a KELO_READ_ result without calling it
// (*failed_file, when not null, names the file that could not be opened).
int kelo_examine_read(int (*with_files)(const kelo_examine_store* s, void* ctx), void* ctx, int* failed_file = nullptr);

// Inside with_files: calls each(ctx, pos, bytes) for every whole record of file
// in file order, bytes holding the file's record size. each returns 1 to go
// on, 0 to stop. Returns 1 when done or stopped, 0 when a read failed.
int kelo_examine_each(const kelo_examine_store* s, int file,
                      int (*each)(void* ctx, std::int64_t pos, const unsigned char* bytes), void* ctx);

// Inside with_files: reads the record-size bytes at pos of file into out (any pos,
// on the grid or not). Returns 1 when read, 0 when they do not lie within
// the file, -1 when the read failed.
int kelo_examine_record_at(const kelo_examine_store* s, int file, std::int64_t pos, unsigned char* out);

#endif
