// The upload record store's internal operations. Every function opens what
// it needs and closes it again before it returns. The entry points call the
// save, lookup and dump below under the call lock; nothing here takes it.
#ifndef KELO_STORE_H
#define KELO_STORE_H

#include "inspect.h" // the dump, kelo_store_dump, is declared with the tool's interface
#include "records.h"

#include <cstdint>

// Opens a store file as a descriptor. Read-only: -1 (silently) when the file
// is missing. For writing: created with its header when missing (positioned
// at 4), otherwise positioned at its end. Returns the descriptor or -1; the
// caller closes it.
int kelo_open_db_file(const kelo_wide* path, int read_only);
int kelo_open_upload_db(int read_only);
int kelo_open_toc_db(int read_only);
int kelo_open_names_db(int read_only);

// Opens path read-only into f, taking its size and header once. Returns 1,
// or 0 when it cannot be opened or sized (f->fd is then -1, and the
// platform's error text is the failure's).
int kelo_open_for_inspection(const kelo_wide* path, kelo_inspect_file* f);

// 1 when a record may be appended at pos (the file's end), else logs why not
// and returns 0. A negative pos means the end could not be found.
int kelo_append_allowed(const kelo_wide* path, std::int64_t pos);

// After an append of n bytes at pos that wrote only written bytes, cuts the
// file back to pos so that later records stay on the grid. Returns 1 when the
// file is whole again (or was never touched).
int kelo_undo_short_append(int fd, const kelo_wide* path, std::int64_t pos, std::int64_t written, std::size_t n);

// For an append under the save's lock, with fd at end, the file's end: bytes
// after the last whole record can only be what a writer that died mid-append
// (or some other damage) left, and a record appended after them would lie off
// the grid. Cuts them off (logged) and positions fd at the new end. Returns
// the position to append at, or -1 when the file could not be cut (logged).
std::int64_t kelo_cut_partial_tail(int fd, const kelo_wide* path, std::int64_t end, std::size_t record_size);

// The db_ofs of the first valid TOC record holding key, or 0.
std::int32_t kelo_offset_for_hash(const char* key);

// The position of the first valid name record holding key, or 0.
std::int32_t kelo_lookup_name_record(const char* key);

// Stores a path once in the names file: a wide string when is_remote is 0, an
// 8-bit string when it is 1. Returns the position of the record holding it
// (new or existing), or 0 when none could be stored.
std::int32_t kelo_save_name_record(const void* path, int is_remote);

// Reads the local file's last-write time and size into the non-null
// pointers. Returns 1 when every requested value was obtained, else 0.
int kelo_get_local_file_info(const kelo_wide* path, std::uint64_t* mod_time, std::uint64_t* size);

// Two pairs can share a key, because the key joins the paths with "-". These
// tell them apart through the name records the upload record points at.
// 1 when the record's name records hold the keys of local and remote, or
// there is nothing to compare (a position 0, or a name record that cannot be
// read as a valid record); 0 when they name another pair.
int kelo_record_is_pair(const upload_record* rec, const kelo_wide* local, const char* remote);
// The same for the upload record stored at ofs; a record that cannot be read
// as valid has nothing to compare.
int kelo_position_is_pair(std::int32_t ofs, const kelo_wide* local, const char* remote);

// Saves (or overwrites) the pair's upload record, as the exported
// kelo_save_upload_record_for promises. Returns 1 when saved, 0 otherwise.
int kelo_store_save(std::uint64_t upload_time, std::uint64_t mod_time, std::uint64_t file_size, std::uint64_t aux1,
                    std::uint64_t aux2, const kelo_wide* local_path, const char* remote_path);

// Looks the pair up under the readers' lock, as the exported
// kelo_lookup_upload_record_l promises. Returns 1 when found, else 0.
int kelo_store_lookup(const kelo_wide* local_path, const char* remote_path, std::uint64_t* mod_time,
                      std::uint64_t* aux1, std::uint64_t* cur_size, std::uint64_t* cur_mod_time);

// Finds and verifies the pair's upload record. Returns 1 when a valid record
// with the pair's key was read (copied into out, UPLOAD_RECORD_SIZE bytes,
// when out is not null), else 0.
int kelo_lookup_upload_record(const kelo_wide* local, const char* remote, unsigned char* out);

#endif
