// The store's three operations, as the exported entry points make them
// (under the call lock, which nothing here takes) and as the kelodb tool
// makes them. Each returns what it came to; every failure has been logged
// where it happened. Each waits at most lock_wait_ms for the store lock.
#ifndef KELO_OPERATIONS_H
#define KELO_OPERATIONS_H

#include "result.h"

#include "KELODesktopDB.h"

#include <cstddef>
#include <cstdint>

// How long a call waits for another holder of the store lock before it
// fails: a holder that is stopped (a debugger, a hung network path) must not
// stop every other client with it.
const std::uint32_t KELO_LOCK_WAIT_MS = 30000;

// Saves (or overwrites) the pair's upload record, as the exported
// kelo_save_upload_record_for promises. Returns ok when saved, else why not.
kelo_result kelo_store_save(std::uint64_t upload_time, std::uint64_t mod_time, std::uint64_t file_size,
                            std::uint64_t aux1, std::uint64_t aux2, const kelo_wide* local_path,
                            const char* remote_path, std::uint32_t lock_wait_ms);

// Looks the pair up under the readers' lock, as the exported
// kelo_lookup_upload_record_l promises. Returns ok when found, else why not:
// why the store could not be locked, or as kelo_lookup_upload_record_fd.
kelo_result kelo_store_lookup(const kelo_wide* local_path, const char* remote_path, std::uint64_t* mod_time,
                              std::uint64_t* aux1, std::uint64_t* cur_size, std::uint64_t* cur_mod_time,
                              std::uint32_t lock_wait_ms);

// Receives the dump text piece by piece as it is written to the dump file:
// UTF-8 with "\n" line ends (the file holds the platform's line ends).
typedef void (*kelo_text_sink)(void* ctx, const char* utf8, std::size_t n);

// Writes the dump file of the configured store under the exclusive store
// lock, handing each piece of text also to sink (when not null). Every loop
// is bounded by its file's size when the dump opened it. Returns ok when the
// whole dump was written; KELO_BUSY or KELO_CANNOT_LOCK (nothing written);
// KELO_CANNOT_OPEN with the TOC or dump file (no dump file written), or with
// the DB file (the dump ends after the TOC part) or the names file (it ends
// after "DB DUMP:"); KELO_CANNOT_READ with the TOC or DB file that could not
// be read to its end, or KELO_CANNOT_WRITE with the dump file: the dump is
// incomplete.
kelo_result kelo_store_dump(kelo_text_sink sink, void* ctx, std::uint32_t lock_wait_ms);

#endif
