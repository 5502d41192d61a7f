// What the TOC scan and the name record lookup remember between calls, so
// that a call costs the same at any store size. Each call hands over the
// descriptor it opened; the cache checks the file's identity, size and last
// write time on it, reads only what was appended since, and answers exactly
// as a scan from the start would: same result, same log lines in the same
// order. It keeps no file open and at most a few dozen bytes per record.
//
// What it cannot see: a file that grew is taken to have only grown (records
// are only ever appended), so a change in place made together with growth
// since the cache last looked goes unseen; and a change that keeps identity,
// size and write time (within one tick of a coarse clock). Against the
// latter it reads again while a write time is too recent to be sure of, and
// takes in the library's own appends with the facts they leave behind.
#ifndef KELO_SCAN_CACHE_H
#define KELO_SCAN_CACHE_H

#include <cstdint>

// For kelo_offset_for_hash, with the TOC file open on fd and a
// non-empty key. Returns 1 when it answered (*found set, *at to the TOC
// record's position or 0, its lines logged), 0 when the caller must scan
// from the start (nothing logged, fd's position undefined).
// *whole becomes 0 when a read failed before the key was found or the end
// was reached.
int kelo_toc_cache_find(int fd, const char* key, std::int32_t* found, std::int64_t* at, int* whole);

// For kelo_lookup_name_record, with the names file open read-only on fd and
// a non-empty key. Returns as kelo_toc_cache_find.
int kelo_names_cache_find(int fd, const char* key, std::int32_t* found);

// After this process appended one whole record at pos (TOC_RECORD_SIZE or
// NAME_RECORD_SIZE bytes, rec) through fd, still open: the cache takes it in
// with the facts fd gives, so that a change made to the file after this
// write is seen as one.
void kelo_toc_cache_appended(int fd, std::int64_t pos, const unsigned char* rec);
void kelo_names_cache_appended(int fd, std::int64_t pos, const unsigned char* rec);

#endif
