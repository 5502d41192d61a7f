// The upload record store's internal parts: the store files' openers, the
// TOC and name records, the pair check and the lookup's record read. The
// operations the entry points call under the call lock (save, lookup, dump)
// are in operations.h; nothing here takes that lock.
#ifndef KELO_STORE_H
#define KELO_STORE_H

#include "examine_file.h"
#include "records.h"
#include "result.h"

#include <cstdint>
#include <string>

// Opens a store file as a descriptor. Read-only: -1 (silently) when the file
// is missing. For writing (and reading): created with its header when
// missing (positioned at 4), otherwise positioned at its end. Returns the
// descriptor, KELO_FILE_MISSING, or KELO_OPEN_FAILED (logged); the caller
// closes the descriptor.
const int KELO_FILE_MISSING = -1;
const int KELO_OPEN_FAILED = -2;
int kelo_open_db_file(const kelo_wide* path, int read_only);
// Opens a store file for writing (and reading) as an append under the
// save's lock needs it: created with its header when missing, an existing
// one left where the open put it: the caller finds the end under its
// lock and writes at positions of its own. Returns as kelo_open_db_file.
int kelo_open_for_append(const kelo_wide* path);
// The end of a store file that the caller opened on fd while holding the
// save's lock (the DB file's own descriptor is opened before it is taken),
// or -1: the file's facts, which the system took as it opened the file.
std::int64_t kelo_end_under_lock(int fd);
// fd, just opened on a store file, when that file is the store's: it has one
// name, or several (a snapshot's hard links, `cp -al`) and starts with the
// store's header. Otherwise fd is closed and -1 returned, the last error
// saying too many links: a hard link planted to a file elsewhere is refused
// as a symbolic link is, so that no call writes into that file. A negative
// fd is returned as it is.
int kelo_keep_if_ours(int fd);
// Reports a store file that could not be opened, as the opener does.
void kelo_log_cannot_open(const kelo_wide* path);
// Closes fd, which the call wrote through, of the store file at path. The
// descriptor is gone either way. Returns 1, or 0 when the system reported a
// failure (logged): what was written may be lost.
int kelo_close_written(int fd, const kelo_wide* path);
int kelo_open_upload_db(int read_only);
int kelo_open_toc_db(int read_only);

// Opens path read-only into f, taking its size and header once. Returns 1,
// or 0 when it cannot be opened or sized (f->fd is then -1, and the
// platform's error text is the failure's).
int kelo_open_for_examining(const kelo_wide* path, kelo_examine_file* f);

// The configured path of a store file: KELO_FILE_DB, _TOC or _NAMES.
const kelo_wide* kelo_store_file_path(int file);

// For an append under the save's lock, to the store file (KELO_FILE_DB, ...)
// open for writing on fd whose end is end (negative: it could not be found).
// Bytes after the last whole record can only be what a writer that died
// mid-append (or other damage) left, and a record appended after them would
// lie off the grid: they are cut off (logged); in a file whose header is not
// the store's nothing is cut, and the record goes on the next grid position
// after the end instead. Then a record may begin there only up to
// last_start. Sets *pos to the position to append at (where
// the caller writes with a positioned write), and returns ok; else KELO_FULL when no record may begin
// at the end, KELO_CANNOT_READ without an end or KELO_CANNOT_WRITE when the
// cut failed; each logged with one line.
kelo_result kelo_append_position(int fd, int file, std::int64_t end, std::int64_t last_start, std::int64_t* pos);

// After an append of n bytes at pos that wrote only written bytes, cuts the
// file back to pos so that later records stay on the grid. Returns 1 when the
// file is whole again (or was never touched).
int kelo_undo_short_append(int fd, const kelo_wide* path, std::int64_t pos, std::int64_t written, std::size_t n);
// Cuts the file open for writing on fd back to pos. Returns 1 when done,
// else 0 (logged).
int kelo_cut_back(int fd, const kelo_wide* path, std::int64_t pos);

// The db_ofs of the first valid TOC record holding key, or 0; with why,
// the scan's result there (as kelo_find_toc_record's).
std::int32_t kelo_offset_for_hash(const char* key, kelo_result* why = nullptr);

// The first valid TOC record holding a key: the position it names, and its
// own position (0: there is none), so that a save can tell a new key from
// one whose db_ofs is 0.
struct toc_hit {
    std::int32_t db_ofs;
    std::int64_t at;
};
// Fills *hit for key. Returns ok when found; KELO_MISSING when the key is not
// in the TOC file (or there is none); KELO_CANNOT_OPEN or KELO_CANNOT_READ
// when the file is there but could not be opened, or sized or read to its
// end before the key was found (logged): the key may be in it; KELO_NO_KEY
// for an empty key (logged).
kelo_result kelo_find_toc_record(const char* key, toc_hit* hit);
// The same through fd, the TOC file open for reading (or KELO_FILE_MISSING,
// KELO_OPEN_FAILED as the opener said), which the caller closes.
kelo_result kelo_find_toc_record_on(int fd, const char* key, toc_hit* hit);

// Appends the TOC record that maps key to db_ofs at toc_ofs, the end of the
// TOC file open for writing on toc_fd, which the caller closes. A short
// append is cut back. Returns 1 when the whole record was written.
int kelo_append_toc_record(int toc_fd, std::int64_t toc_ofs, const char* key, std::int32_t db_ofs);

// Rewrites the TOC record at toc_ofs, which holds key, to map it to db_ofs,
// through toc_fd, the TOC file open for writing (-1: not opened), which the
// caller closes. Returns 1 when the whole record was written.
int kelo_repoint_toc_record(int toc_fd, std::int64_t toc_ofs, const char* key, std::int32_t db_ofs);

// The whole name record at pos as read through fd: *n gets the count read,
// or -1, and the bytes past it are zero. They lie in scratch
// (NAME_RECORD_SIZE bytes), or, between kelo_name_memo_begin(fd) and
// kelo_name_memo_end(), in memory that keeps a record read through fd
// (until the names file is written or the next read) and answers a second
// read of it.
const unsigned char* kelo_read_name_record(int fd, std::int64_t pos, unsigned char* scratch, std::int64_t* n);
// What the checks of a name record use: its head (first words, key field)
// and its last word, in the places they have in the whole record.
struct name_head {
    unsigned char head[NR_NAME];
    unsigned char id2[4];
};
// As kelo_read_name_record for a record's head and last word only: the
// result is NAME_RECORD_SIZE when the whole record lies in the file, -1 when
// a read failed, less otherwise (bytes not read are zero). Answered from the
// records kept between kelo_name_memo_begin and kelo_name_memo_end.
std::int64_t kelo_read_name_head(int fd, std::int64_t pos, name_head* out);
void kelo_name_memo_begin(int names_fd);
void kelo_name_memo_end();
// Forgets the records kept, after a write to the names file.
void kelo_name_memo_clear();

// The first valid name record holding the path of key, looked up through names_fd, the
// caller's read-only descriptor of the names file (-1: one of its own).
// Returns ok with *pos its position; else, with *pos 0, KELO_MISSING (none
// there, or no names file), KELO_CANNOT_OPEN or KELO_CANNOT_READ when the
// file could not be read to its end, KELO_NO_KEY for an empty key (logged).
kelo_result kelo_find_name_record(const char* key, int names_fd, std::int32_t* pos);

// A save's descriptor for appending name records: -1 until its first
// append opens it; end is where the next record goes after one of ours
// (-1: sought).
struct kelo_name_append {
    int fd;
    std::int64_t end;
};

// Stores a path once in the names file: a wide string when is_remote is 0, an
// 8-bit string when it is 1, with the path's key already computed (a KELO_KEY_FIELD field; empty: the key could not be
// computed; null: computed here), looking the path up through names_fd (-1: a descriptor of its own) and appending
// through ap. Returns ok with *pos naming the record that holds the path, or with *pos 0 when the path can have no
// record (empty, no key, or the names file is full for good); otherwise, with *pos 0, why the record could not be
// written (logged), which a retry may mend.
kelo_result kelo_store_name_record(const void* path, int is_remote, const char* key, std::int32_t* pos, int names_fd,
                                   kelo_name_append* ap);
// Closes ap's descriptor, if one was opened. Returns 1, or 0 when the
// system reported a failure (logged): what was appended may be lost.
int kelo_name_append_close(kelo_name_append* ap);

// Reads the local file's last-write time and size into the non-null
// pointers. Returns 1 when every requested value was obtained, else 0.
int kelo_get_local_file_info(const kelo_wide* path, std::uint64_t* mod_time, std::uint64_t* size);

// Two pairs can share a key, because the key joins the paths with "-". This
// tells them apart through the name records the upload record points at.
// Returns 0 when they prove another pair: both name records valid, holding
// paths that joined with "-" give the key's text and are not this pair's.
// Otherwise 1: a position 0, an unreadable or invalid record, or a path that
// with its partner gives no pair of this key (a position reused after the
// names file was cut) is damage, not another pair.
// It reads through names_fd (-1: a descriptor of its own). local8 is the
// local path already converted to UTF-8 (null: converted here); local_key
// and remote_key are the keys of each path alone (null or empty: none): a
// record whose key is its path's own holds that very path, with no text to
// compare.
int kelo_record_is_pair(const upload_record* rec, const kelo_wide* local, const char* local8, const char* remote,
                        const char* local_key, const char* remote_key, int names_fd);

// 1 when the valid name record at pos holds the path whose key is key (read
// through names_fd, -1: a descriptor of its own): its key field is key and
// its path gives it.
int kelo_name_record_holds(int names_fd, std::int32_t pos, const char* key);

// The path in a name record's bytes as key text (a local path as
// kelo_key_utf8 gives it, a remote one as stored) into *out. Returns 0 when
// it has no such text.
int kelo_name_key_text(const unsigned char* bytes, std::string* out);

// 1 when the path in a name record's bytes hashes to key: a record whose key
// field survived damage to its path does not hold that path any more.
int kelo_name_gives_key(const unsigned char* bytes, const char* key);

// Finds and verifies the pair's upload record, reading it through db_fd
// (-1: no DB file). Returns ok when a valid record with the pair's key was
// read (copied into out, UPLOAD_RECORD_SIZE bytes, when out is not null);
// else KELO_MISSING (no record of the pair, or no DB file), KELO_CANNOT_OPEN
// or KELO_CANNOT_READ (a file could not be read as far as needed),
// KELO_DAMAGED (a record names nothing, or is not the key's) or KELO_NO_KEY,
// each logged as the lookup always logged it.
kelo_result kelo_lookup_upload_record_fd(int db_fd, const kelo_wide* local, const char* remote, unsigned char* out);

#endif
