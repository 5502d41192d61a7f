// The scan cache for the names file: every key's first valid record.
#include "scan_cache.h"
#include "record_cursor.h"
#include "record_place.h"
#include "scan_cache_state.h"

#include "boundary/config.h"
#include "store.h"

#include <cstring>
#include <vector>

using namespace kelo_scan;

namespace {

// A record's slot is asked for when the record is indexed and filled one
// record later, after the next read: a first call adds keys all over a table
// larger than the processor's caches, and the read hides the fetch.
struct deferred_slot {
    std::uint64_t fp; // 0: none
    std::int32_t index;
};

void add_deferred(file_cache* c, deferred_slot* d)
{
    if (d->fp) slot_add(c, d->fp, d->index);
    d->fp = 0;
}

// Indexes a name record's head and id2, as the lookup sees them, at c->end;
// its slot is left in *d, the one left there before is filled.
void names_index_deferred(file_cache* c, const unsigned char* rec, deferred_slot* d)
{
    std::int32_t index = c->count++;
    std::uint64_t fp = 0;
    if (kelo_get_u32(rec + NR_ID1) == DB_MAGIC && kelo_get_u32(rec + NAME_HEAD) == DB_MAGIC)
        fp = field_fp(rec + NR_HASH);
    slot_prefetch(c, fp);
    add_deferred(c, d);
    d->fp = fp;
    d->index = index;
    c->last_fp = fingerprint(rec, NAME_HEAD + NAME_TAIL);
    c->end += NAME_RECORD_SIZE;
}

void names_index_record(file_cache* c, const unsigned char* rec)
{
    deferred_slot d = {0, 0};
    names_index_deferred(c, rec, &d);
    add_deferred(c, &d);
}

// Indexes whole records from c->end (or, with check_last, checks the record
// before it first), looking only at each record's head and id2. A first
// call reads the whole file in the cursor's large blocks, where a read of
// each record's head alone would defeat the system's read-ahead.
int names_read_records(int fd, file_cache* c, int check_last, deferred_slot* d)
{
    const std::int64_t rec_size = static_cast<std::int64_t>(NAME_RECORD_SIZE);
    record_cursor cur;
    kelo_cursor_start(&cur, fd, NAME_RECORD_SIZE, check_last ? c->end - rec_size : c->end, c->facts.size,
                      DB_MAX_POSITION);
    scan_report rep = {};
    std::int64_t pos;
    const unsigned char* at;
    while (kelo_cursor_next(&cur, &pos, &at, &rep)) {
        unsigned char rec[NAME_HEAD + NAME_TAIL];
        std::memcpy(rec, at, NAME_HEAD);
        std::memcpy(rec + NAME_HEAD, at + NR_ID2, NAME_TAIL);
        if (check_last) {
            if (fingerprint(rec, sizeof rec) != c->last_fp) return READ_CHANGED;
            check_last = 0;
        } else {
            names_index_deferred(c, rec, d);
        }
    }
    if (!cur.cut_short) return READ_WHOLE;
    c->read_failed = rep.read_failed;
    return READ_CUT_SHORT;
}

int names_read_on(int fd, file_cache* c, int check_last)
{
    deferred_slot d = {0, 0};
    int r = names_read_records(fd, c, check_last, &d);
    add_deferred(c, &d);
    return r;
}

} // namespace

int kelo_names_cache_due()
{
    // Looked at within a tick of a write, the file would be read whole again
    // under the exclusive lock: better under the readers' one.
    return due(&names_cache, upload_names_path) || !settled(&names_cache);
}

void kelo_names_cache_read_ahead(int fd)
{
    read_ahead(fd, &names_cache, upload_names_path, NAME_RECORD_SIZE, names_read_on);
}

int kelo_names_cache_find(int fd, const char* key, std::int32_t* pos_found, scan_report* rep)
{
    file_cache* c = &names_cache;
    if (update(fd, c, upload_names_path, NAME_RECORD_SIZE, names_read_on) < 0) return 0;
    *pos_found = 0;
    std::uint64_t fp = key_fp(key);
    std::int32_t index = slot_find(c, fp);
    if (index < 0) {
        rep->read_failed = c->read_failed;
        if (!c->valid) forget(c);
        return 1;
    }
    std::int64_t pos = kelo_record_position(static_cast<std::int64_t>(index), NAME_RECORD_SIZE);
    name_head h;
    std::int64_t n = kelo_read_name_head(fd, pos, &h);
    if (n < 0) {
        // Unreadable where the record lies: the scan stops there.
        rep->read_failed = 1;
        forget(c);
        return 1;
    }
    const char* hash = reinterpret_cast<const char*>(h.head + NR_HASH);
    int whole = n == static_cast<std::int64_t>(NAME_RECORD_SIZE) && kelo_name_ends_valid(h.head, h.id2);
    if (whole && kelo_hash_equals(hash, key)) {
        *pos_found = static_cast<std::int32_t>(pos);
        if (!c->valid) forget(c);
        return 1;
    }
    if (!whole || !same_slot(field_fp(h.head + NR_HASH), fp)) forget(c);
    return 0;
}

void kelo_names_cache_appended(int fd, std::int64_t pos, const unsigned char* rec)
{
    file_cache* c = &names_cache;
    unsigned char scanned[NAME_HEAD + NAME_TAIL];
    std::memcpy(scanned, rec, NAME_HEAD);
    std::memcpy(scanned + NAME_HEAD, rec + NR_ID2, NAME_TAIL);
    take_in_append(c, fd, upload_names_path, pos, NAME_RECORD_SIZE, names_index_record, scanned);
}
