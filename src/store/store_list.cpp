// The upload records as kelodb list shows them.
#include "store_check.h"

#include "record_place.h"

namespace {

// State of one kelo_list_records run: the TOC scan sets the bits of named, and the DB scan then
// reads them for each record it passes on.
struct listing {
    const kelo_examine_store* s;
    int (*each)(void* ctx, const kelo_listed_record& r);
    void* ctx;
    std::vector<bool> named;
    // The number of the file that could not be read, or -1 for none.
    int failed = -1;
};

int note_named(void* ctx, std::int64_t, const unsigned char* bytes)
{
    listing* l = static_cast<listing*>(ctx);
    toc_record t;
    kelo_decode_toc_record(bytes, &t);
    // Broken TOC records are passed over, not reported. Off-grid targets are too, since named has
    // bits only for grid records and the DB scan lists no others.
    if (!kelo_toc_record_valid(&t) || !kelo_record_on_grid(t.db_ofs, UPLOAD_RECORD_SIZE)) return 1;
    unsigned char rec[UPLOAD_RECORD_SIZE];
    int where = kelo_land(l->s, KELO_FILE_DB, t.db_ofs, rec);
    if (where == KELO_LANDS_UNREADABLE) return l->failed = KELO_FILE_DB, 0;
    if (where != KELO_LANDS_ON_RECORD) return 1;
    upload_record d;
    kelo_decode_upload_record(rec, &d);
    char key[KELO_KEY_FIELD + 1];
    kelo_hash_text(t.hash, key);
    // A TOC record with a different key does not count, because a lookup of this record's key
    // would not get here through it.
    if (kelo_hash_equals(d.hash, key))
        l->named[static_cast<std::size_t>(kelo_record_index(t.db_ofs, UPLOAD_RECORD_SIZE))] = true;
    return 1;
}

int list_record(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    listing* l = static_cast<listing*>(ctx);
    kelo_listed_record r;
    r.pos = pos;
    kelo_decode_upload_record(bytes, &r.rec);
    if (!kelo_upload_record_valid(&r.rec)) return 1;
    r.named = l->named[static_cast<std::size_t>(kelo_record_index(pos, UPLOAD_RECORD_SIZE))];
    kelo_record_paths(l->s, &r.rec, &r.paths);
    if (r.paths.result == KELO_PATHS_UNREADABLE) return l->failed = KELO_FILE_NAMES, 0;
    // A path is shown only from name records that give the record's key:
    // after the names file was lost, a position may hold another pair's.
    if (r.paths.result != KELO_PATHS_WHOLE) {
        r.paths.local.clear();
        r.paths.remote.clear();
    }
    // A 0 from the caller's function ends the scan early, and since failed stays -1 the result is
    // still ok.
    return l->each(l->ctx, r);
}

} // namespace

kelo_result kelo_list_records(const kelo_examine_store* s, int (*each)(void* ctx, const kelo_listed_record& r),
                              void* ctx)
{
    listing l;
    l.s = s;
    l.each = each;
    l.ctx = ctx;
    l.named.assign(static_cast<std::size_t>(kelo_whole_records(s->file[KELO_FILE_DB].size, UPLOAD_RECORD_SIZE)), false);
    if (!kelo_is_ok(kelo_each_record(s, KELO_FILE_TOC, note_named, &l)) && l.failed < 0) l.failed = KELO_FILE_TOC;
    // Runs only when the TOC scan succeeded, as named would otherwise be incomplete. A callback
    // that fails stops its scan with an ok result, so failed decides the outcome.
    if (l.failed < 0 && !kelo_is_ok(kelo_each_record(s, KELO_FILE_DB, list_record, &l)) && l.failed < 0)
        l.failed = KELO_FILE_DB;
    return l.failed < 0 ? kelo_ok() : kelo_fail(KELO_CANNOT_READ, l.failed);
}
