// The scan cache for the TOC file: every key's first record, and the
// invalid records the scan reports on its way.
#include "scan_cache.h"
#include "record_cursor.h"
#include "record_place.h"
#include "scan_cache_state.h"

#include "boundary/config.h"

#include <algorithm>
#include <vector>

using namespace kelo_scan;

namespace {

int toc_valid(const unsigned char* rec)
{
    return kelo_get_u32(rec + TR_ID1) == DB_MAGIC && kelo_get_u32(rec + TR_ID2) == DB_MAGIC;
}

// Indexes one record with its key's fingerprint fp; the caller notes the
// last one's fingerprint.
void toc_index_only(file_cache* c, const unsigned char* rec, std::uint64_t fp)
{
    std::int32_t index = c->count++;
    if (!toc_valid(rec))
        c->invalid.push_back(index);
    else
        slot_add(c, fp, index);
    c->end += TOC_RECORD_SIZE;
}

void toc_index_record(file_cache* c, const unsigned char* rec)
{
    toc_index_only(c, rec, field_fp(rec + TR_HASH));
    c->last_fp = fingerprint(rec, TOC_RECORD_SIZE);
}

// Indexes the whole records of a block: every key's fingerprint first, its
// slot asked for, then the slots filled.
void toc_index_block(file_cache* c, const unsigned char* block, std::size_t records, std::vector<std::uint64_t>& fps)
{
    fps.resize(records);
    for (std::size_t i = 0; i < records; i++) {
        const unsigned char* rec = block + i * TOC_RECORD_SIZE;
        fps[i] = toc_valid(rec) ? field_fp(rec + TR_HASH) : 0;
        slot_prefetch(c, fps[i]);
    }
    for (std::size_t i = 0; i < records; i++) toc_index_only(c, block + i * TOC_RECORD_SIZE, fps[i]);
}

// Reads whole records from c->end up to the size the facts gave. With
// check_last, the read starts one record earlier and that record must be
// the one indexed last (else READ_CHANGED: the file was rewritten).
int toc_read_on(int fd, file_cache* c, int check_last)
{
    const std::int64_t rec_size = static_cast<std::int64_t>(TOC_RECORD_SIZE);
    std::int64_t from = check_last ? c->end - rec_size : c->end;
    record_cursor cur;
    kelo_cursor_start(&cur, fd, TOC_RECORD_SIZE, from, c->facts.size, CURSOR_NO_LIMIT);
    scan_report rep = {};
    std::vector<std::uint64_t> fps;
    std::int64_t pos;
    const unsigned char* rec;
    if (check_last) {
        if (!kelo_cursor_next(&cur, &pos, &rec, &rep)) {
            // Some of the record came back, not all of it: rewritten.
            if (cur.cut_short && rep.short_tail && !rep.read_failed) return READ_CHANGED;
        } else if (fingerprint(rec, TOC_RECORD_SIZE) != c->last_fp) {
            return READ_CHANGED;
        }
    }
    // The cursor's blocks are indexed whole: every key's slot asked for
    // before any is filled.
    std::size_t records;
    while (kelo_cursor_next_run(&cur, &pos, &rec, &records, &rep)) {
        toc_index_block(c, rec, records, fps);
        c->last_fp = fingerprint(rec + (records - 1) * TOC_RECORD_SIZE, TOC_RECORD_SIZE);
    }
    // Shorter than the facts promised, or failed: the scan would end here,
    // on an incomplete record when any byte of it was read.
    c->short_tail = rep.short_tail;
    c->read_failed = rep.read_failed;
    return cur.cut_short ? READ_CUT_SHORT : READ_WHOLE;
}

// What the scan reports when it stops at record index limit (or at the end,
// with limit c->count): the invalid records before it.
void report_until(const file_cache* c, std::int32_t limit, scan_report* rep)
{
    auto stop = std::lower_bound(c->invalid.begin(), c->invalid.end(), limit);
    rep->invalid = static_cast<std::int32_t>(stop - c->invalid.begin());
    for (std::int32_t i = 0; i < rep->invalid && i < SCAN_LISTED_MAX; i++) rep->listed[i] = c->invalid[i];
}

} // namespace

int kelo_toc_cache_due()
{
    return due(&toc_cache, upload_toc_path);
}

void kelo_toc_cache_read_ahead(int fd)
{
    read_ahead(fd, &toc_cache, upload_toc_path, TOC_RECORD_SIZE, toc_read_on);
}

int kelo_toc_cache_knows(const char* key)
{
    return !due(&toc_cache, upload_toc_path) && slot_find(&toc_cache, key_fp(key)) >= 0;
}

int kelo_toc_cache_find(int fd, const char* key, toc_hit* hit, scan_report* rep)
{
    file_cache* c = &toc_cache;
    if (update(fd, c, upload_toc_path, TOC_RECORD_SIZE, toc_read_on) < 0) return 0;
    std::uint64_t fp = key_fp(key);
    std::int32_t index = slot_find(c, fp);
    if (index >= 0) {
        // The record is read again before its position is used.
        std::int64_t pos = kelo_record_position(static_cast<std::int64_t>(index), TOC_RECORD_SIZE);
        unsigned char rec[TOC_RECORD_SIZE] = {0};
        std::int64_t n = plat.pread(fd, rec, sizeof rec, pos);
        if (n < 0) {
            // Unreadable where the record lies: the scan stops there.
            report_until(c, index, rep);
            rep->short_tail = 1;
            rep->read_failed = 1;
            forget(c);
            return 1;
        }
        toc_record toc_rec;
        kelo_decode_toc_record(rec, &toc_rec);
        int whole = n == static_cast<std::int64_t>(sizeof rec) && kelo_toc_record_valid(&toc_rec);
        if (whole && kelo_hash_equals(toc_rec.hash, key)) {
            report_until(c, index, rep);
            hit->db_ofs = toc_rec.db_ofs;
            hit->at = pos;
            if (!c->valid) forget(c);
            return 1;
        }
        // Another key in the same slot leaves the cache right;
        // anything else means the file changed unseen.
        if (!whole || !same_slot(field_fp(rec + TR_HASH), fp)) forget(c);
        return 0;
    }
    report_until(c, c->count, rep);
    rep->short_tail = c->short_tail;
    rep->read_failed = c->read_failed;
    if (!c->valid) forget(c);
    return 1;
}

void kelo_toc_cache_appended(int fd, std::int64_t pos, const unsigned char* rec)
{
    take_in_append(&toc_cache, fd, upload_toc_path, pos, TOC_RECORD_SIZE, toc_index_record, rec);
}
