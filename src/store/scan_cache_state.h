// What the TOC and names halves of the scan cache share: the state kept
// for each file, and the rules for when it still describes the file.
#ifndef KELO_SCAN_CACHE_STATE_H
#define KELO_SCAN_CACHE_STATE_H

#include "platform/platform.h"
#include "records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelo_scan {

typedef std::basic_string<kelo_wide> wide_string;

// A key's fingerprint (its top 39 bits, never 0) above the first record
// index holding it (25 bits: more records than a store file can hold); a
// slot of 0 is empty. Eight bytes, so that a first call fills half the memory.
struct key_slot {
    std::uint64_t word;
};
const int SLOT_INDEX_BITS = 25;
static_assert((DB_MAX_POSITION - DB_FIRST_RECORD) / TOC_RECORD_SIZE < (std::int64_t(1) << SLOT_INDEX_BITS),
              "every record index fits its slot");

// One store file as the cache last saw it.
struct file_cache {
    int valid;
    wide_string path;
    plat_file_facts facts;
    std::uint64_t seen_at;             // clock when facts were taken
    std::uint64_t facts_since;         // clock when these very facts were first taken
    std::int64_t end;                  // just after the last whole record indexed
    std::int32_t count;                // whole records indexed
    std::uint64_t last_fp;             // the last record's scanned bytes
    int short_tail;                    // the scan ends on an incomplete TOC record
    int read_failed;                   // a read of the file failed before its end
    int own_write;                     // facts taken right after our own append
    std::vector<std::int32_t> invalid; // TOC records that fail the magic check
    std::vector<key_slot> slots;       // open addressing, at most half full
    std::size_t used;
};

extern file_cache toc_cache;
extern file_cache names_cache;

// The bytes of a name record the lookup looks at: id1 to hash, and id2.
const std::size_t NAME_HEAD = NR_NAME;
const std::size_t NAME_TAIL = NAME_RECORD_SIZE - NR_ID2;

// Fingerprints of bytes, of a stored hash field (0 for one without
// terminator: it matches no key) and of a key (0 for one too long to match).
std::uint64_t fingerprint(const unsigned char* p, std::size_t n);
std::uint64_t field_fp(const unsigned char* field);
std::uint64_t key_fp(const char* key);

// Drops what c holds; starts it afresh for the file with facts f.
void forget(file_cache* c);
void start_over(file_cache* c, const plat_file_facts& f, std::uint64_t seen_at);

// Asks the processor for fp's slot ahead of slot_add: a first call adds
// keys all over a table larger than its caches.
void slot_prefetch(const file_cache* c, std::uint64_t fp);

// Sizes an empty key table for about `records` keys.
void slot_reserve(file_cache* c, std::int64_t records);

// 1 when two fingerprints share a slot: the table cannot tell their keys
// apart, and a record read back for one may hold the other.
int same_slot(std::uint64_t a, std::uint64_t b);

// The first record index holding fp, or -1; adds one unless fp is known.
std::int32_t slot_find(const file_cache* c, std::uint64_t fp);
void slot_add(file_cache* c, std::uint64_t fp, std::int32_t index);

// 1 when a change that keeps size and write time could no longer have gone
// unseen: the write time was far enough behind when we looked.
int settled(const file_cache* c);

// What to do with c for the file at path with facts f.
enum { REUSE, EXTEND, REBUILD };
int plan(const file_cache* c, const kelo_wide* path, const plat_file_facts& f);

// What reading a file ended with, beyond the records indexed: every record
// up to the size the facts gave; the file ended sooner or a read failed (the
// records indexed answer this call, as the scan would stop there, but the
// cache is not kept); or the record indexed last is not there any more.
enum { READ_WHOLE, READ_CUT_SHORT, READ_CHANGED };

// Indexes the records of the file on fd from c->end up to c->facts.size;
// with check_last, first checks that the record before c->end is still the
// one indexed last. Returns one of the READ_ results.
typedef int (*read_on_fn)(int fd, file_cache* c, int check_last);

// Brings c up to the file at path, open on fd, reading with read_on what the
// cache has not seen (a table for records of record_size bytes). Returns 1
// when c answers for the file now (it may be dropped after this call), -1
// when the facts could not be taken (c dropped; the caller scans from the
// start).
int update(int fd, file_cache* c, const kelo_wide* path, std::size_t record_size, read_on_fn read_on);

// For a save's reads ahead of its exclusive lock: 1 when c has not read the
// file at path yet; and the read itself, which first waits out a last write
// too recent to be sure of (see settled) and keeps nothing of a file it could
// not read whole (that is read again when needed).
int due(const file_cache* c, const kelo_wide* path);
void read_ahead(int fd, file_cache* c, const kelo_wide* path, std::size_t record_size, read_on_fn read_on);

// Takes in the n-byte record rec that this process has just appended at pos
// through fd, with index_record(c, scanned) on the bytes the scan looks at.
void take_in_append(file_cache* c, int fd, const kelo_wide* path, std::int64_t pos, std::int64_t n,
                    void (*index_record)(file_cache*, const unsigned char*), const unsigned char* scanned);

} // namespace kelo_scan

#endif
