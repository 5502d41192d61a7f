// Reads the three store files record by record under the store's readers'
// lock, without changing anything, for check and stats. Nothing is kept of a
// record after its callback: a command keeps only what it needs. Records are
// decoded with the store's own decoders; nothing here knows a field offset.
#ifndef KELODB_STORE_READ_H
#define KELODB_STORE_READ_H

#include "output.h"
#include "text.h"

#include "maintenance/examine.h"
#include "store/records.h"

#include <cstdint>
#include <string>

struct kelodb_file {
    std::string name; // the file name, UTF-8
    std::size_t record_size;
    int present;
    std::int64_t size; // when the reading began; nothing beyond it is read
    unsigned char header[DB_HEADER_SIZE];
    std::int64_t records; // whole records after the header
    std::int64_t invalid; // of those, the invalid ones (counted as they are read)
    std::int64_t tail;    // bytes after the last whole record
    // Valid records off the grid that a position names (kelo_each_off_grid),
    // beside the whole records; counted by kelodb_count_off_grid.
    std::int64_t off_grid;
    std::int64_t last_off_grid; // the last one's position, or -1
};

// A name record's path in the encoding it was written in: UTF-16 units for
// is_remote 0, bytes otherwise.
struct kelodb_name_rec {
    std::int64_t pos;
    int valid;
    std::int32_t is_remote;
    kelodb_wstr units;
    std::string bytes;
};

// The store while a command reads it.
struct kelodb_store {
    const char* cmd;
    kelodb_file file[KELO_STORE_FILES]; // by KELO_FILE_DB, _TOC, _NAMES
    const kelo_examine_store* s;
    kelodb_progress progress;
    int reading; // 1 while progress may be drawn
};

// Runs work with the configured store open under the readers' lock (saves
// wait until it returns). Shows progress for a large store on a terminal
// when progress is set.
// Returns work's exit status, or KELODB_ERROR after reporting on stderr why
// the store could not be read (locked by another process, a file that is
// there but cannot be opened).
int kelodb_with_store(const char* cmd, int progress, int (*work)(kelodb_store* st, void* ctx), void* ctx);
// The same on store files a caller has opened under a lock of its own.
int kelodb_on_store(const char* cmd, const kelo_examine_store* s, int progress,
                    int (*work)(kelodb_store* st, void* ctx), void* ctx);

// Calls each(ctx, pos, bytes) for every whole record of file, in file order,
// as far as the file reached when the reading began. Returns 1, or 0 after
// reporting on stderr that the file could not be read.
int kelodb_each(kelodb_store* st, int file, int (*each)(void* ctx, std::int64_t pos, const unsigned char* bytes),
                void* ctx);

// Counts the DB and names files' valid records off the grid that a position
// names into their off_grid. Returns 1, or 0 after reporting on stderr a
// file that could not be read.
int kelodb_count_off_grid(kelodb_store* st);

// Ends the progress line, before a command prints its report.
void kelodb_reading_done(kelodb_store* st);

// Decodes a name record read at pos.
void kelodb_decode_name(const unsigned char* bytes, std::int64_t pos, kelodb_name_rec* out);

// The name record that a name position of an upload record names, decoded
// into out. Returns 1 when a valid one lies at pos (on the grid or off it),
// 0 when none does, -1 after reporting on stderr that the read failed.
int kelodb_name_at(kelodb_store* st, std::int64_t pos, kelodb_name_rec* out);

// A name record's path as the local path (wide) and as the remote path
// (bytes), whichever encoding it was written in. Return 1, or 0 when it
// cannot be read that way.
int kelodb_name_as_local(const kelodb_name_rec& n, kelodb_wstr* out);
std::string kelodb_name_as_remote(const kelodb_name_rec& n);

#endif
