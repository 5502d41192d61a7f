// The three store files as a reader opened them, and reading their records
// whole, each file only as far as its size when it was opened: for the dump
// and the tool.
#ifndef KELO_STORE_FILES_H
#define KELO_STORE_FILES_H

#include "examine_file.h"
#include "records.h"
#include "result.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The record size of a store file: 128, 80 or 8272.
std::size_t kelo_record_size(int file);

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
