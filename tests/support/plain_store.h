// The save and lookup as plain per-call reads make them, the differential
// test's reference: each check reads through a descriptor of its own,
// nothing read is remembered for the next read, and the pair check compares
// the text of every name record, where the library takes a record with a
// path's own key as holding that path. Built of the library's record and
// file steps; the lines it logs are written out here.
#ifndef KELO_PLAIN_STORE_H
#define KELO_PLAIN_STORE_H

#include "KELODesktopDB.h"

#include <cstdint>

// As kelo_save_upload_record_for. Returns 1 when saved.
int plain_save(std::uint64_t upload_time, std::uint64_t mod_time, std::uint64_t file_size, std::uint64_t aux1,
               std::uint64_t aux2, const kelo_wide* local_path, const char* remote_path);

// As kelo_lookup_upload_record_l. Returns 1 when found.
int plain_lookup(const kelo_wide* local_path, const char* remote_path, std::uint64_t* mod_time, std::uint64_t* aux1,
                 std::uint64_t* cur_size, std::uint64_t* cur_mod_time);

// Finds and verifies the pair's upload record, without the store lock.
// Returns 1 when a valid record with the pair's key was read (copied into
// out, 128 bytes, when out is not null), else 0.
int plain_find_record(const kelo_wide* local, const char* remote, unsigned char* out);

#endif
