// The upload record store's internal operations. The exported save, lookup
// and dump are declared in KELODesktopDB.h. Every function opens what it
// needs and closes it again before it returns.
#ifndef KELO_STORE_H
#define KELO_STORE_H

#include "inspect.h" // the dump, kelo_store_dump, is declared with the tool's interface
#include "records.h"

#include <cstdint>

// Opens a store file as a descriptor for one call. Read-only: -1 silently
// when the file is missing (*missing set to 1 when missing is not null).
// Otherwise for reading and writing, created when missing. Other failures
// are logged. Returns the descriptor or -1; the caller closes it.
int kelo_open_store_file(const kelo_wide* path, int read_only, int* missing);

// The file's end from its facts, or -1 when they cannot be had.
std::int64_t kelo_file_end(int fd);

// For a descriptor open for writing: the file's end, after giving an empty
// file its header ("Created" logged). -1 when the end cannot be found, -2
// when the header could not be written (logged, cut back).
std::int64_t kelo_store_file_ready(int fd, const kelo_wide* path);

// Opens a store file as kelo_open_store_file does, then readies one opened
// for writing; that one is positioned at its end, for plain writes.
int kelo_open_db_file(const kelo_wide* path, int read_only);

// A save's descriptor of the TOC or names file for its reads, open for
// writing too (*writable 1) when that needs no new file. -1 silently when
// the file is missing; other failures are logged when report is 1.
int kelo_open_for_save(const kelo_wide* path, int* writable, int report);

// Before a save's append: keeps *fd when it is open for writing, else
// closes it and opens the file for writing (created when missing), then
// readies it. Returns the end to append at, -1 when it cannot be found, or
// -3 when the file cannot be written (logged; *fd is then -1).
std::int64_t kelo_ready_for_append(int* fd, int* writable, const kelo_wide* path);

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

// For an append under the save's lock, with end the file's end: bytes
// after the last whole record can only be what a writer that died mid-append
// (or some other damage) left, and a record appended after them would lie off
// the grid. Cuts them off (logged). Returns the position to append at, or -1
// when the file could not be cut (logged).
std::int64_t kelo_cut_partial_tail(int fd, const kelo_wide* path, std::int64_t end, std::size_t record_size);

// The db_ofs of the first valid TOC record holding key, or 0.
std::int32_t kelo_offset_for_hash(const char* key);
// The same on the TOC file open on fd, for a non-empty key; fd stays open.
std::int32_t kelo_offset_for_hash_fd(int fd, const char* key);

// The bytes of a name record that its checks look at: id1 to hash, then id2.
const std::size_t NAME_HEAD_BYTES = NR_NAME + 4;
const std::size_t NAME_HEAD_ID2 = NR_NAME; // where id2 lies among them

// A name record's checked bytes as one call read them.
struct name_head {
    std::int64_t pos; // -1: none
    int got;          // 1 whole, 0 the file ends within the record, -1 a read failed
    unsigned char bytes[NAME_HEAD_BYTES];
};

// The names file for one call: one descriptor for the pair check, the
// lookups and the appends, and the record heads already read through it.
struct names_file {
    int fd;           // -1: not open, or missing
    int writable;     // fd is open for writing too
    int opened;       // an open was tried
    int prefer_write; // open for writing too, when the file is there
    name_head seen[2];
    int next_seen;
    int cache_current;      // the scan cache was checked against fd in this call
    std::int64_t known_end; // just after this call's own append, or -1
};

// Starts nf with nothing open; kelo_names_file_close closes what it opened.
void kelo_names_file_start(names_file* nf, int prefer_write);
void kelo_names_file_close(names_file* nf);

// Reads the checked bytes of the name record at pos into out, or takes them
// from what this call read there before. Returns out->got.
int kelo_read_name_head(names_file* nf, std::int64_t pos, name_head* out);

// Reads the checked bytes of the name records at pos and the one after it
// with three reads in place of four, for kelo_read_name_head to take.
void kelo_read_adjacent_heads(names_file* nf, std::int64_t pos);

// Test only: 1 makes each check read whole records through a descriptor of
// its own, reusing nothing read before in the call; 0 goes back.
void kelo_store_plain_reads(int on);

// The position of the first valid name record holding key, or 0.
std::int32_t kelo_lookup_name_record(const char* key);
std::int32_t kelo_lookup_name_record_in(names_file* nf, const char* key);

// Stores a path once in the names file: a wide string when is_remote is 0, an
// 8-bit string when it is 1. Returns the position of the record holding it
// (new or existing), or 0 when none could be stored.
std::int32_t kelo_save_name_record(const void* path, int is_remote);
// The same through nf, with the path's key already computed (key not null)
// or to be computed here (null).
std::int32_t kelo_save_name_record_in(names_file* nf, const void* path, int is_remote, const char* key);

// Reads the local file's last-write time and size into the non-null
// pointers. Returns 1 when every requested value was obtained, else 0.
int kelo_get_local_file_info(const kelo_wide* path, std::uint64_t* mod_time, std::uint64_t* size);

// Two pairs can share a key, because the key joins the paths with "-". These
// tell them apart through the name records the upload record points at.
// 1 when the record's name records hold the keys of local and remote, or
// there is nothing to compare (a position 0, or a name record that cannot be
// read as a valid record); 0 when they name another pair.
int kelo_record_is_pair(const upload_record* rec, const kelo_wide* local, const char* remote);
// The same through nf, with the keys of the local and the remote path (an
// empty key matches nothing).
int kelo_record_is_pair_in(const upload_record* rec, names_file* nf, const char* local_key, const char* remote_key);
// The same for the upload record stored at ofs, read through db_fd; a record
// that cannot be read as valid has nothing to compare.
int kelo_position_is_pair_in(int db_fd, std::int32_t ofs, names_file* nf, const char* local_key,
                             const char* remote_key);

// Finds and verifies the pair's upload record. Returns 1 when a valid record
// with the pair's key was read (copied into out, UPLOAD_RECORD_SIZE bytes,
// when out is not null), else 0.
int kelo_lookup_upload_record(const kelo_wide* local, const char* remote, unsigned char* out);
// The same, reading the upload record through db_fd (-1: no DB file).
int kelo_lookup_upload_record_fd(int db_fd, const kelo_wide* local, const char* remote, unsigned char* out);

#endif
