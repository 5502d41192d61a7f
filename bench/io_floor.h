// The least a save of our format can cost: the bare platform calls that
// open, position, write and close the three store files, with no searching
// and nothing read.
#ifndef KELO_BENCH_IO_FLOOR_H
#define KELO_BENCH_IO_FLOOR_H

#include "KELODesktopDB.h"

#include <cstdint>

// A new pair: the upload record, its TOC record and two name records
// appended. Returns 1 when everything was written.
int floor_save_new(const kelo_wide* db, const kelo_wide* toc, const kelo_wide* names);

// A known pair: the upload record written over at db_ofs; the TOC and names
// files opened and closed. Returns 1 when written.
int floor_save_known(const kelo_wide* db, const kelo_wide* toc, const kelo_wide* names, std::int64_t db_ofs);

#endif
