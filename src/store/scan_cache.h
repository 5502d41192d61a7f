// What the TOC scan and the name record lookup remember between calls, so
// that a call costs the same at any store size. Each call hands over the
// descriptor it opened; the cache checks the file's identity, size and last
// write time on it, reads only what was appended since, and answers exactly
// as a scan from the start would: same result, same report. It keeps no file
// open and at most a few dozen bytes per record.
//
// What it cannot see: a file that grew, or lost only bytes after its last
// whole record (a partial tail, which a save cuts before it appends), is
// taken to have changed only at its end (records are only ever appended), so
// a change in place made together with such a change since the cache last
// looked goes unseen; and a change that keeps identity,
// size and write time (within one tick of a coarse clock). Against the
// latter it reads again while a write time is too recent to be sure of, and
// takes in the library's own appends with the facts they leave behind.
#ifndef KELO_SCAN_CACHE_H
#define KELO_SCAN_CACHE_H

#include "scan_report.h"
#include "store.h"

#include <cstdint>

// For kelo_find_toc_record, with the TOC file open on fd and a non-empty
// key. Returns 1 when it answered (*hit set, or left at zero; *rep filled as
// the scan would fill it), 0 when the caller must scan from the start (hit
// and rep untouched, fd's position undefined).
int kelo_toc_cache_find(int fd, const char* key, toc_hit* hit, scan_report* rep);

// For kelo_find_name_record, with the names file open read-only on fd and
// a non-empty key: *pos_found gets the first valid record's position, or 0.
// Returns as kelo_toc_cache_find.
int kelo_names_cache_find(int fd, const char* key, std::int32_t* pos_found, scan_report* rep);

// For a save's reads ahead of its exclusive lock, under the readers' lock:
// _due is 1 when the cache has not read the configured file yet (the names
// cache: or cannot yet be sure of what it read), and
// _read_ahead reads the file open on fd into it, answering
// and reporting nothing. The save's exclusive part checks the file again,
// as every call does, and reads only what changed since.
int kelo_toc_cache_due();
int kelo_names_cache_due();
void kelo_toc_cache_read_ahead(int fd);
void kelo_names_cache_read_ahead(int fd);
// 1 when the TOC cache has a record of key, as far as it knows: a hint, which
// the exclusive part checks.
int kelo_toc_cache_knows(const char* key);

// 1: the cache may answer. Its own file, and the tests' build links one of
// its own in place of it, to have every call scan from the start as when
// the cache cannot vouch for a file.
int kelo_scan_cache_in_use();

// After this process appended one whole record at pos (TOC_RECORD_SIZE or
// NAME_RECORD_SIZE bytes, rec) through fd, still open: the cache takes it in
// with the facts fd gives, so that a change made to the file after this
// write is seen as one.
void kelo_toc_cache_appended(int fd, std::int64_t pos, const unsigned char* rec);
void kelo_names_cache_appended(int fd, std::int64_t pos, const unsigned char* rec);

#endif
