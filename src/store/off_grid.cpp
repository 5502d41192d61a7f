// The valid records that lie off the grid and that a lookup reaches through
// a position, found for every reader that shows or counts records.
#include "store_files.h"
#include "record_place.h"

#include <set>
#include <vector>

namespace {

struct finding {
    const kelo_examine_store* s;
    std::set<std::int64_t> db, names;
    std::vector<unsigned char> buf;
    int failed = -1;
};

// The record of file at pos when a valid one lies wholly there off the
// grid; into f->buf. Returns 1, 0 when none does, -1 when the read failed.
int valid_off_grid(finding* f, int file, std::int64_t pos)
{
    std::size_t rs = kelo_record_size(file);
    if (kelo_record_on_grid(pos, rs) || !kelo_record_within(pos, rs, f->s->file[file].size)) return 0;
    f->buf.resize(rs);
    kelo_result r = kelo_record_at(f->s, file, pos, f->buf.data());
    if (r.code == KELO_CANNOT_READ) return -1;
    return kelo_is_ok(r) && kelo_record_bytes_valid(f->buf.data(), rs) ? 1 : 0;
}

// A TOC record naming an upload record of its key off the grid.
int note_upload(void* ctx, std::int64_t, const unsigned char* bytes)
{
    finding* f = static_cast<finding*>(ctx);
    toc_record t;
    kelo_decode_toc_record(bytes, &t);
    if (!kelo_toc_record_valid(&t) || !kelo_hash_field_ended(t.hash)) return 1;
    int v = valid_off_grid(f, KELO_FILE_DB, t.db_ofs);
    if (v < 0) return f->failed = KELO_FILE_DB, 0;
    upload_record d;
    if (v) kelo_decode_upload_record(f->buf.data(), &d);
    if (v && kelo_hash_equals(d.hash, t.hash)) f->db.insert(t.db_ofs);
    return 1;
}

// An upload record naming name records off the grid.
int note_names(void* ctx, std::int64_t, const unsigned char* bytes)
{
    finding* f = static_cast<finding*>(ctx);
    upload_record d;
    kelo_decode_upload_record(bytes, &d);
    if (!kelo_upload_record_valid(&d)) return 1;
    for (std::int32_t ofs : {d.local_name_ofs, d.remote_name_ofs}) {
        int v = valid_off_grid(f, KELO_FILE_NAMES, ofs);
        if (v < 0) return f->failed = KELO_FILE_NAMES, 0;
        if (v) f->names.insert(ofs);
    }
    return 1;
}

} // namespace

kelo_result kelo_each_off_grid(const kelo_examine_store* s, int file,
                               int (*each)(void* ctx, std::int64_t pos, const unsigned char* bytes), void* ctx)
{
    if (file == KELO_FILE_TOC) return kelo_ok();
    finding f;
    f.s = s;
    kelo_result r = kelo_each_record(s, KELO_FILE_TOC, note_upload, &f);
    if (!kelo_is_ok(r)) return r;
    if (f.failed >= 0) return kelo_fail(KELO_CANNOT_READ, f.failed);
    if (file == KELO_FILE_NAMES) {
        r = kelo_each_record(s, KELO_FILE_DB, note_names, &f);
        if (!kelo_is_ok(r)) return r;
        std::vector<unsigned char> rec(UPLOAD_RECORD_SIZE);
        for (std::int64_t pos : f.db) {
            if (!kelo_is_ok(kelo_record_at(s, KELO_FILE_DB, pos, rec.data())))
                return kelo_fail(KELO_CANNOT_READ, KELO_FILE_DB);
            note_names(&f, pos, rec.data());
        }
        if (f.failed >= 0) return kelo_fail(KELO_CANNOT_READ, f.failed);
    }
    const std::set<std::int64_t>& found = file == KELO_FILE_DB ? f.db : f.names;
    std::vector<unsigned char> rec(kelo_record_size(file));
    for (std::int64_t pos : found) {
        if (!kelo_is_ok(kelo_record_at(s, file, pos, rec.data()))) return kelo_fail(KELO_CANNOT_READ, file);
        if (!each(ctx, pos, rec.data())) break;
    }
    return kelo_ok();
}
