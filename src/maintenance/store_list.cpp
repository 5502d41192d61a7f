// The upload records as kelodb list shows them.
#include "store_check.h"

#include "store/record_place.h"

#include <set>

namespace {

struct listing {
    const kelo_examine_store* s;
    int (*each)(void* ctx, const kelo_listed_record& r);
    void* ctx;
    std::vector<bool> named;
    // Valid records off the grid that TOC records of their keys name: a
    // lookup finds them, though no scan reads them.
    std::set<std::int64_t> off_grid;
    int stopped = 0;
    int failed = -1;
};

int note_named(void* ctx, std::int64_t, const unsigned char* bytes)
{
    listing* l = static_cast<listing*>(ctx);
    toc_record t;
    kelo_decode_toc_record(bytes, &t);
    if (!kelo_toc_record_valid(&t) || !kelo_hash_field_ended(t.hash)) return 1;
    unsigned char rec[UPLOAD_RECORD_SIZE];
    int where = kelo_land(l->s, KELO_FILE_DB, t.db_ofs, rec);
    if (where == KELO_LANDS_UNREADABLE) return l->failed = KELO_FILE_DB, 0;
    if (where != KELO_LANDS_ON_RECORD) return 1;
    upload_record d;
    kelo_decode_upload_record(rec, &d);
    char key[KELO_KEY_FIELD + 1];
    kelo_hash_text(t.hash, key);
    if (kelo_hash_equals(d.hash, key) && kelo_record_on_grid(t.db_ofs, UPLOAD_RECORD_SIZE))
        l->named[static_cast<std::size_t>(kelo_record_index(t.db_ofs, UPLOAD_RECORD_SIZE))] = true;
    return 1;
}

int note_off_grid(void* ctx, std::int64_t pos, const unsigned char*)
{
    static_cast<listing*>(ctx)->off_grid.insert(pos);
    return 1;
}

// Lists the valid upload record bytes at pos; named: a TOC record of its
// key names it.
int list_one(listing* l, std::int64_t pos, const unsigned char* bytes, int named)
{
    kelo_listed_record r;
    r.pos = pos;
    kelo_decode_upload_record(bytes, &r.rec);
    if (!kelo_upload_record_valid(&r.rec)) return 1;
    r.named = named;
    kelo_record_paths(l->s, &r.rec, &r.paths);
    if (r.paths.result == KELO_PATHS_UNREADABLE) return l->failed = KELO_FILE_NAMES, 0;
    // A path is shown only from name records that give the record's key:
    // after the names file was lost, a position may hold another pair's.
    if (r.paths.result != KELO_PATHS_WHOLE) {
        r.paths.local.clear();
        r.paths.remote.clear();
    }
    if (!l->each(l->ctx, r)) l->stopped = 1;
    return !l->stopped;
}

// The named records off the grid before end, in file order.
int list_off_grid(listing* l, std::int64_t end)
{
    unsigned char rec[UPLOAD_RECORD_SIZE];
    while (!l->off_grid.empty() && *l->off_grid.begin() < end) {
        std::int64_t pos = *l->off_grid.begin();
        l->off_grid.erase(l->off_grid.begin());
        if (kelo_land(l->s, KELO_FILE_DB, pos, rec) == KELO_LANDS_UNREADABLE) return l->failed = KELO_FILE_DB, 0;
        if (!list_one(l, pos, rec, 1)) return 0;
    }
    return 1;
}

int list_record(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    listing* l = static_cast<listing*>(ctx);
    if (!list_off_grid(l, pos)) return 0;
    return list_one(l, pos, bytes, l->named[static_cast<std::size_t>(kelo_record_index(pos, UPLOAD_RECORD_SIZE))]);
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
    kelo_result off = kelo_each_off_grid(s, KELO_FILE_DB, note_off_grid, &l);
    if (!kelo_is_ok(off) && l.failed < 0) l.failed = off.file;
    if (l.failed < 0 && !kelo_is_ok(kelo_each_record(s, KELO_FILE_DB, list_record, &l)) && l.failed < 0)
        l.failed = KELO_FILE_DB;
    if (l.failed < 0 && !l.stopped) list_off_grid(&l, s->file[KELO_FILE_DB].size);
    return l.failed < 0 ? kelo_ok() : kelo_fail(KELO_CANNOT_READ, l.failed);
}
