// The least each call of our format can cost: the bare platform calls it
// must make (open, lock, one positioned read per record it needs, write,
// unlock, close), with no checks and no searching.
#ifndef KELO_BENCH_IO_FLOOR_H
#define KELO_BENCH_IO_FLOOR_H

#include "KELODesktopDB.h"

#include <cstdint>

// The three store files of a floor run, and where its records lie.
struct floor_store {
    const kelo_wide* db;
    const kelo_wide* toc;
    const kelo_wide* names;
    const kelo_wide* local; // the local file, absent as in the benchmark
};

// A new pair: ends found, two name records, the upload record and its TOC
// record appended, under the exclusive lock. Returns 1 when all was written.
int floor_save_new(const floor_store* f);

// A known pair: its TOC record, upload record and two name record heads
// read, the upload record written over at db_ofs, under the exclusive lock.
// Returns 1 when written.
int floor_save_known(const floor_store* f, std::int64_t toc_ofs, std::int64_t db_ofs, std::int64_t name_ofs);

// A known pair's lookup: the same reads under the shared lock, then the
// local file's facts. Returns 1 when every read got its bytes.
int floor_lookup_known(const floor_store* f, std::int64_t toc_ofs, std::int64_t db_ofs, std::int64_t name_ofs);

// A first call's bare reads: the whole file in large blocks; and that plus
// the head of every name record, one positioned read each. Return the bytes
// read, or -1.
std::int64_t floor_read_whole(const kelo_wide* path);
std::int64_t floor_touch_heads(const kelo_wide* toc, const kelo_wide* names);

#endif
