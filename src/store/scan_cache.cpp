// The scan cache: per store file, the first record index of every key seen
// and (TOC only) the indices of invalid records, valid for one state of the
// file as its descriptor describes it.
#include "scan_cache.h"

#include "boundary/config.h"
#include "log/log.h"
#include "platform/platform.h"
#include "records.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

typedef std::basic_string<kelo_wide> wide_string;

// A key's fingerprint, and the first record index holding it.
struct key_slot {
    std::uint64_t fp; // 0: empty slot
    std::int32_t index;
};

struct file_cache {
    int valid;
    wide_string path;
    plat_file_facts facts;
    std::uint64_t seen_at;             // clock when facts were taken
    std::int64_t end;                  // just after the last whole record indexed
    std::int32_t count;                // whole records indexed
    std::uint64_t last_fp;             // the last record's scanned bytes
    int short_tail;                    // the scan ends on an incomplete TOC record
    int own_write;                     // facts taken right after our own append
    std::vector<std::int32_t> invalid; // TOC records that fail the magic check
    std::vector<key_slot> slots;
    std::size_t used;
};

file_cache toc_cache;
file_cache names_cache;
int cache_on = 1;

// A write time changes with each write only once the clock has moved on:
// a write within this long after the one we saw may carry the same time.
// Whole-second times come from coarse file systems (FAT keeps 2 s).
const std::uint64_t FINE_TICK = 320000;     // 32 ms in file time
const std::uint64_t COARSE_TICK = 20000000; // 2 s
const std::size_t TOC_CHUNK = TOC_RECORD_SIZE * 4096;
// The bytes of a name record the lookup looks at: id1 to hash, and id2.
const std::size_t NAME_HEAD = NR_NAME;
const std::size_t NAME_TAIL = NAME_RECORD_SIZE - NR_ID2;

std::uint64_t mix(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h ? h : 1;
}

std::uint64_t fingerprint(const unsigned char* p, std::size_t n)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3ULL;
    return mix(h);
}

// A hash field's fingerprint, or 0 for a field without terminator (it
// matches no key).
std::uint64_t field_fp(const unsigned char* field)
{
    const void* nul = std::memchr(field, 0, KELO_KEY_FIELD);
    if (!nul) return 0;
    return fingerprint(field, static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - field));
}

std::uint64_t key_fp(const char* key)
{
    std::size_t n = std::strlen(key);
    if (n >= KELO_KEY_FIELD) return 0;
    return fingerprint(reinterpret_cast<const unsigned char*>(key), n);
}

void forget(file_cache* c)
{
    c->valid = 0;
    c->path.clear();
    c->path.shrink_to_fit();
    std::vector<std::int32_t>().swap(c->invalid);
    std::vector<key_slot>().swap(c->slots);
    c->used = 0;
}

void start_over(file_cache* c, const plat_file_facts& f, std::uint64_t seen_at)
{
    forget(c);
    c->valid = 1;
    c->facts = f;
    c->seen_at = seen_at;
    c->end = DB_FIRST_RECORD;
    c->count = 0;
    c->last_fp = 0;
    c->short_tail = 0;
    c->own_write = 0;
}

std::int32_t slot_find(const file_cache* c, std::uint64_t fp)
{
    if (!fp || c->slots.empty()) return -1;
    std::size_t mask = c->slots.size() - 1;
    for (std::size_t i = fp & mask;; i = (i + 1) & mask) {
        if (c->slots[i].fp == fp) return c->slots[i].index;
        if (c->slots[i].fp == 0) return -1;
    }
}

void slot_put(std::vector<key_slot>& slots, std::uint64_t fp, std::int32_t index)
{
    std::size_t mask = slots.size() - 1;
    std::size_t i = fp & mask;
    while (slots[i].fp != 0) i = (i + 1) & mask;
    slots[i].fp = fp;
    slots[i].index = index;
}

// The first record with a key wins, as in the scan.
void slot_add(file_cache* c, std::uint64_t fp, std::int32_t index)
{
    if (!fp || slot_find(c, fp) >= 0) return;
    if ((c->used + 1) * 2 > c->slots.size()) {
        std::vector<key_slot> bigger(c->slots.empty() ? 64 : c->slots.size() * 2, key_slot{0, 0});
        for (const key_slot& s : c->slots)
            if (s.fp) slot_put(bigger, s.fp, s.index);
        c->slots.swap(bigger);
    }
    slot_put(c->slots, fp, index);
    c->used++;
}

// 1 when a change that keeps size and write time could still have gone
// unseen: the write time was too close to when we looked.
int settled(const file_cache* c)
{
    std::uint64_t wt = c->facts.write_time;
    int coarse = wt % 10000000 == 0;
    // After our own append the file holds what we know; on a file system
    // with fine write times another writer would have moved the time on.
    if (c->own_write && !coarse) return 1;
    std::uint64_t tick = coarse ? COARSE_TICK : FINE_TICK;
    return c->seen_at > wt && c->seen_at - wt > tick;
}

enum { REUSE, EXTEND, REBUILD };

int plan(const file_cache* c, const kelo_wide* path, const plat_file_facts& f)
{
    if (!c->valid || c->path != path) return REBUILD;
    if (f.volume != c->facts.volume || f.index != c->facts.index || f.size < c->facts.size) return REBUILD;
    if (f.size > c->facts.size) return EXTEND;
    if (f.write_time != c->facts.write_time || !settled(c)) return REBUILD;
    return REUSE;
}

// Positions the descriptor; 0 when it could not.
int seek_to(int fd, std::int64_t pos)
{
    return plat.seek(fd, pos, PLAT_SEEK_SET) == pos;
}

// ---- TOC file ----

// What reading the TOC file ended with, beyond the records indexed.
enum { READ_WHOLE, READ_CHANGED, READ_FAILED_SEEK };

void toc_index_record(file_cache* c, const unsigned char* rec)
{
    std::int32_t index = c->count++;
    if (kelo_get_u32(rec + TR_ID1) != DB_MAGIC || kelo_get_u32(rec + TR_ID2) != DB_MAGIC)
        c->invalid.push_back(index);
    else
        slot_add(c, field_fp(rec + TR_HASH), index);
    c->last_fp = fingerprint(rec, TOC_RECORD_SIZE);
    c->end += TOC_RECORD_SIZE;
}

// Reads whole records from c->end up to the size the facts gave. With
// check_last, the read starts one record earlier and that record must be
// the one indexed last (else READ_CHANGED: the file was rewritten).
int toc_read_on(int fd, file_cache* c, int check_last)
{
    std::int64_t from = check_last ? c->end - static_cast<std::int64_t>(TOC_RECORD_SIZE) : c->end;
    if (!seek_to(fd, from)) return READ_FAILED_SEEK;
    std::vector<unsigned char> buf;
    std::int64_t size = c->facts.size;
    while (from < size) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - from, TOC_CHUNK));
        buf.resize(want);
        std::int64_t n = plat.read(fd, buf.data(), want);
        std::size_t at = 0;
        if (n > 0 && check_last) {
            if (n < static_cast<std::int64_t>(TOC_RECORD_SIZE) ||
                fingerprint(buf.data(), TOC_RECORD_SIZE) != c->last_fp)
                return READ_CHANGED;
            at = TOC_RECORD_SIZE;
            check_last = 0;
        }
        for (; n > 0 && at + TOC_RECORD_SIZE <= static_cast<std::size_t>(n); at += TOC_RECORD_SIZE)
            toc_index_record(c, buf.data() + at);
        if (n != static_cast<std::int64_t>(want)) {
            // Shorter than the facts promised, or failed: the scan would end
            // here, on an incomplete record when any byte of it was read.
            c->short_tail = n < 0 || static_cast<std::size_t>(n) > at;
            c->valid = 0;
            return READ_WHOLE;
        }
        from += n;
    }
    c->short_tail = size > c->end;
    return READ_WHOLE;
}

// Brings the TOC cache up to the file on fd. Returns 1 when it holds the
// file's records, 0 when the caller must answer 0 without a line (a failed
// seek ends the scan so).
int toc_update(int fd, file_cache* c)
{
    std::uint64_t seen_at = plat.now();
    plat_file_facts f;
    if (!plat.facts(fd, &f)) {
        forget(c);
        return -1;
    }
    int how = plan(c, upload_toc_path, f);
    if (how == REUSE) return 1;
    if (how == EXTEND) {
        c->facts = f;
        c->seen_at = seen_at;
        c->own_write = 0;
        int r = toc_read_on(fd, c, c->count > 0);
        if (r == READ_WHOLE) return 1;
        if (r == READ_FAILED_SEEK) {
            forget(c);
            return 0;
        }
    }
    start_over(c, f, seen_at);
    c->path = upload_toc_path;
    if (toc_read_on(fd, c, 0) == READ_WHOLE) return 1;
    forget(c);
    return 0;
}

void log_invalid_before(const file_cache* c, std::int32_t limit)
{
    for (std::int32_t index : c->invalid) {
        if (index >= limit) break;
        std::int64_t pos = DB_FIRST_RECORD + static_cast<std::int64_t>(index + 1) * TOC_RECORD_SIZE;
        kelo_write_db_log(0, KELO_W("ERROR: kelo_offset_for_hash DB Record CORRUPT at index %d, ofs: %lu\n"), index,
                          static_cast<std::uint32_t>(pos));
    }
}

void log_short_tail()
{
    kelo_write_db_log(0, KELO_W("ERROR: could not read complete TOC record!!!\n"));
}

} // namespace

int kelo_toc_cache_find(int fd, const char* key, std::int32_t* found)
{
    file_cache* c = &toc_cache;
    if (!cache_on) return 0;
    int up = toc_update(fd, c);
    if (up < 0) return 0;
    if (up == 0) {
        *found = 0;
        return 1;
    }
    std::uint64_t fp = key_fp(key);
    std::int32_t index = slot_find(c, fp);
    if (index >= 0) {
        // The record is read again before its position is used.
        std::int64_t pos = DB_FIRST_RECORD + static_cast<std::int64_t>(index) * TOC_RECORD_SIZE;
        unsigned char rec[TOC_RECORD_SIZE] = {0};
        if (!seek_to(fd, pos)) {
            forget(c);
            *found = 0;
            return 1;
        }
        std::int64_t n = plat.read(fd, rec, sizeof rec);
        if (n < 0) {
            // Unreadable where the record lies: the scan stops there.
            log_invalid_before(c, index);
            log_short_tail();
            forget(c);
            *found = 0;
            return 1;
        }
        toc_record toc_rec;
        kelo_decode_toc_record(rec, &toc_rec);
        int whole = n == static_cast<std::int64_t>(sizeof rec) && kelo_toc_record_valid(&toc_rec);
        if (whole && kelo_hash_equals(toc_rec.hash, key)) {
            log_invalid_before(c, index);
            *found = toc_rec.db_ofs;
            if (!c->valid) forget(c);
            return 1;
        }
        // Another key with the same fingerprint leaves the cache right;
        // anything else means the file changed unseen.
        if (!whole || field_fp(rec + TR_HASH) != fp) forget(c);
        return 0;
    }
    log_invalid_before(c, c->count);
    if (c->short_tail) log_short_tail();
    if (!c->valid) forget(c);
    *found = 0;
    return 1;
}

namespace {

// ---- names file ----

// Reads n bytes at pos. Returns the count read, -1 on failure, -2 when the
// seek failed.
std::int64_t read_at(int fd, std::int64_t pos, unsigned char* buf, std::size_t n)
{
    if (!seek_to(fd, pos)) return -2;
    return plat.read(fd, buf, n);
}

// 1 when a whole record starting at pos lies within size and may be read.
int name_whole(std::int64_t pos, std::int64_t size)
{
    return pos <= DB_MAX_POSITION && pos + static_cast<std::int64_t>(NAME_RECORD_SIZE) <= size;
}

// A name record's head and id2, as the lookup sees them, at c->end.
void names_index_record(file_cache* c, const unsigned char* rec)
{
    std::int32_t index = c->count++;
    if (kelo_get_u32(rec + NR_ID1) == DB_MAGIC && kelo_get_u32(rec + NAME_HEAD) == DB_MAGIC)
        slot_add(c, field_fp(rec + NR_HASH), index);
    c->last_fp = fingerprint(rec, NAME_HEAD + NAME_TAIL);
    c->end += NAME_RECORD_SIZE;
}

// The file ended before the facts said, or could not be read: the lookup
// stops there, and the cache is not kept.
int names_cut_short(file_cache* c)
{
    c->valid = 0;
    return READ_WHOLE;
}

// Indexes whole records from c->end (or, with check_last, checks the record
// before it first), reading only each record's head and id2: the id2 of one
// record and the head of the next are adjacent, one read for both.
int names_read_on(int fd, file_cache* c, int check_last)
{
    std::int64_t size = c->facts.size;
    std::int64_t pos = check_last ? c->end - static_cast<std::int64_t>(NAME_RECORD_SIZE) : c->end;
    if (!name_whole(pos, size)) return READ_WHOLE;
    unsigned char bytes[NAME_TAIL + NAME_HEAD];
    unsigned char* head = bytes + NAME_TAIL;
    std::int64_t n = read_at(fd, pos, head, NAME_HEAD);
    if (n == -2) return READ_FAILED_SEEK;
    if (n != static_cast<std::int64_t>(NAME_HEAD)) return names_cut_short(c);
    for (;;) {
        std::int64_t next = pos + static_cast<std::int64_t>(NAME_RECORD_SIZE);
        int more = name_whole(next, size);
        unsigned char rec[NAME_HEAD + NAME_TAIL];
        std::memcpy(rec, head, NAME_HEAD);
        std::size_t want = more ? NAME_TAIL + NAME_HEAD : NAME_TAIL;
        n = read_at(fd, pos + static_cast<std::int64_t>(NR_ID2), bytes, want);
        if (n == -2) return READ_FAILED_SEEK;
        if (n != static_cast<std::int64_t>(want)) return names_cut_short(c);
        std::memcpy(rec + NAME_HEAD, bytes, NAME_TAIL);
        if (check_last) {
            if (fingerprint(rec, sizeof rec) != c->last_fp) return READ_CHANGED;
            check_last = 0;
        } else {
            names_index_record(c, rec);
        }
        if (!more) return READ_WHOLE;
        pos = next;
    }
}

int names_update(int fd, file_cache* c)
{
    std::uint64_t seen_at = plat.now();
    plat_file_facts f;
    if (!plat.facts(fd, &f)) {
        forget(c);
        return -1;
    }
    int how = plan(c, upload_names_path, f);
    if (how == REUSE) return 1;
    if (how == EXTEND) {
        c->facts = f;
        c->seen_at = seen_at;
        c->own_write = 0;
        int r = names_read_on(fd, c, c->count > 0);
        if (r == READ_WHOLE) return 1;
        if (r == READ_FAILED_SEEK) {
            forget(c);
            return 0;
        }
    }
    start_over(c, f, seen_at);
    c->path = upload_names_path;
    if (names_read_on(fd, c, 0) == READ_WHOLE) return 1;
    forget(c);
    return 0;
}

} // namespace

int kelo_names_cache_find(int fd, const char* key, std::int32_t* found)
{
    file_cache* c = &names_cache;
    if (!cache_on) return 0;
    int up = names_update(fd, c);
    if (up < 0) return 0;
    *found = 0;
    if (up == 0) return 1;
    std::uint64_t fp = key_fp(key);
    std::int32_t index = slot_find(c, fp);
    if (index < 0) {
        if (!c->valid) forget(c);
        return 1;
    }
    std::int64_t pos = DB_FIRST_RECORD + static_cast<std::int64_t>(index) * NAME_RECORD_SIZE;
    std::vector<unsigned char> buf(NAME_RECORD_SIZE, 0);
    std::int64_t n = read_at(fd, pos, buf.data(), buf.size());
    if (n < 0) {
        // Unreadable where the record lies: the scan stops there.
        forget(c);
        return 1;
    }
    name_record rec;
    kelo_decode_name_record(buf.data(), &rec);
    int whole = n == static_cast<std::int64_t>(buf.size()) && kelo_name_record_valid(&rec);
    if (whole && kelo_hash_equals(rec.hash, key)) {
        *found = static_cast<std::int32_t>(pos);
        if (!c->valid) forget(c);
        return 1;
    }
    if (!whole || field_fp(buf.data() + NR_HASH) != fp) forget(c);
    return 0;
}

namespace {

// Takes in a record this process has just appended at pos, when the cache
// had seen the file up to there. The facts are read anew after the writer
// closed its descriptor, which is when some systems set the write time.
// Otherwise the cache is dropped: the next call reads from the start.
template <class Index>
void take_in_append(file_cache* c, const kelo_wide* path, std::int64_t pos, std::int64_t n, Index index_record)
{
    if (!cache_on || !c->valid) return;
    if (c->path != path || c->end != pos || c->facts.size != pos) return forget(c);
    int fd = plat.open(path, PLAT_READ_ONLY);
    if (fd < 0) return forget(c);
    plat_file_facts f;
    int known = plat.facts(fd, &f);
    plat.close(fd);
    if (!known || f.volume != c->facts.volume || f.index != c->facts.index || f.size != pos + n) return forget(c);
    index_record();
    c->facts = f;
    c->seen_at = plat.now();
    c->own_write = 1;
}

} // namespace

void kelo_toc_cache_appended(std::int64_t pos, const unsigned char* rec)
{
    file_cache* c = &toc_cache;
    take_in_append(c, upload_toc_path, pos, TOC_RECORD_SIZE, [c, rec]() { toc_index_record(c, rec); });
}

void kelo_names_cache_appended(std::int64_t pos, const unsigned char* rec)
{
    file_cache* c = &names_cache;
    take_in_append(c, upload_names_path, pos, NAME_RECORD_SIZE, [c, rec]() {
        unsigned char scanned[NAME_HEAD + NAME_TAIL];
        std::memcpy(scanned, rec, NAME_HEAD);
        std::memcpy(scanned + NAME_HEAD, rec + NR_ID2, NAME_TAIL);
        names_index_record(c, scanned);
    });
}

void kelo_scan_cache_switch(int on)
{
    cache_on = on ? 1 : 0;
    forget(&toc_cache);
    forget(&names_cache);
}

std::size_t kelo_scan_cache_bytes()
{
    std::size_t n = 0;
    for (const file_cache* c : {&toc_cache, &names_cache})
        n += c->path.capacity() * sizeof(kelo_wide) + c->invalid.capacity() * sizeof(std::int32_t) +
             c->slots.capacity() * sizeof(key_slot);
    return n;
}
