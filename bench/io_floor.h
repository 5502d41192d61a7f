// The least each call of our format can cost: the bare system calls it must
// make (open, lock, one positioned read per record it needs, write, unlock,
// close), written out without the library's platform layer, with no checks
// and no searching.
#ifndef KELO_BENCH_IO_FLOOR_H
#define KELO_BENCH_IO_FLOOR_H

#include <cstdint>
#include <string>

// The three store files of a floor run, and the local file (absent, as in
// the benchmark).
struct floor_store {
    std::string db, toc, names, local;
};

// Each call checks after its lock that the DB path still names a file (an
// lstat), as the library's check that the locked file is the one at the
// path does.
//
// A new pair: the three files opened read-write, the exclusive lock, an
// fstat of each, then two name records, the upload record and its TOC
// record written at the ends. Returns 1 when all was written.
int floor_save_new(const floor_store* f);

// A known pair: the DB file opened read-write, the exclusive lock, the TOC
// and names files opened read-only; its TOC record and upload record read,
// and of each of its two name records the head and the last word; the upload
// record written over at db_ofs. Returns 1 when written.
int floor_save_known(const floor_store* f, std::int64_t toc_ofs, std::int64_t db_ofs, std::int64_t name_ofs);

// A known pair's lookup: the same reads with the DB file read-only under the
// shared lock, then a stat of the local file. Returns 1 when every read got
// its bytes.
int floor_lookup_known(const floor_store* f, std::int64_t toc_ofs, std::int64_t db_ofs, std::int64_t name_ofs);

// A log line: the log opened for appending, one write of the line's bytes,
// a close. Returns 1 when all was written.
int floor_log_line(const std::string& path, const char* text, std::size_t n);

// A first call's bare reads: the whole file in 1 MiB blocks. Returns the
// bytes read, or -1.
std::int64_t floor_read_whole(const std::string& path);

#endif
