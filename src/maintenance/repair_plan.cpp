// Working out a repair, in named steps: the files' frames, the TOC records
// worth keeping, the keys the TOC lost, the paths that are lost, and where
// the DB and names files end.
#include "store_check.h"

#include "store/record_place.h"

#include <cstring>
#include <map>

namespace {

struct db_entry {
    std::int64_t pos;
    int valid;
    int keyed; // valid, with a terminated key field: a pair's record
    std::string key;
    upload_record rec;
};
struct toc_entry {
    std::int64_t pos;
    int valid;
    toc_record rec;
};

struct planning {
    const kelo_examine_store* s;
    kelo_progress_step step;
    void* ctx;
    std::vector<db_entry> db;
    std::vector<toc_entry> toc;
    std::int64_t names_end = DB_FIRST_RECORD; // after the last valid name record on the grid
    kelo_repair_plan* p;
};

int load_db(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    planning* l = static_cast<planning*>(ctx);
    if (l->step) l->step(l->ctx, KELO_FILE_DB, UPLOAD_RECORD_SIZE);
    db_entry e;
    e.pos = pos;
    kelo_decode_upload_record(bytes, &e.rec);
    e.valid = kelo_upload_record_valid(&e.rec);
    e.keyed = e.valid && kelo_hash_field_ended(e.rec.hash);
    if (e.keyed) e.key = kelo_key_text(e.rec.hash);
    l->db.push_back(e);
    return 1;
}

int load_toc(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    planning* l = static_cast<planning*>(ctx);
    if (l->step) l->step(l->ctx, KELO_FILE_TOC, TOC_RECORD_SIZE);
    toc_entry e;
    e.pos = pos;
    kelo_decode_toc_record(bytes, &e.rec);
    e.valid = kelo_toc_record_valid(&e.rec);
    l->toc.push_back(e);
    return 1;
}

int note_names_end(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    planning* l = static_cast<planning*>(ctx);
    if (l->step) l->step(l->ctx, KELO_FILE_NAMES, NAME_RECORD_SIZE);
    if (kelo_record_bytes_valid(bytes, NAME_RECORD_SIZE))
        l->names_end = pos + static_cast<std::int64_t>(NAME_RECORD_SIZE);
    return 1;
}

// A wrong header is written anew; a file shorter than its header keeps
// nothing but the header.
void plan_header(const kelo_examine_file& f, int file, kelo_file_mend* fix, std::vector<kelo_finding>* steps)
{
    fix->header = 0;
    fix->cut_to = -1;
    if (!f.present) return;
    if (f.size < DB_HEADER_SIZE) {
        fix->cut_to = 0;
        fix->header = 1;
        kelo_finding s = kelo_make_finding(KELO_R_SHORT_HEADER, file, -1);
        s.a = f.size;
        steps->push_back(s);
    } else if (!kelo_header_is_ours(f.header, DB_HEADER_SIZE)) {
        fix->header = 1;
        steps->push_back(kelo_make_finding(KELO_R_HEADER, file, -1));
    }
}

// Bytes after end, the end of the last record kept, are cut.
void plan_cut(const kelo_examine_file& f, int file, std::int64_t end, kelo_file_mend* fix,
              std::vector<kelo_finding>* steps)
{
    if (!f.present || fix->cut_to == 0 || f.size <= end) return;
    fix->cut_to = end;
    kelo_finding s = kelo_make_finding(KELO_R_CUT, file, -1);
    s.a = f.size;
    s.b = end;
    std::size_t rs = kelo_record_size(file);
    s.where = kelo_record_on_grid(end, rs) && f.size - end == kelo_grid_tail(f.size, rs);
    steps->push_back(s);
}

// The old TOC records worth keeping, in their order: the first valid one of
// each key that names a valid record of that key, on the grid or off it.
// Returns 0 when a read failed.
int keep_toc_records(planning* l, std::map<std::string, std::int64_t>* kept, std::vector<unsigned char>* bytes)
{
    std::vector<unsigned char> rec(UPLOAD_RECORD_SIZE);
    for (const toc_entry& t : l->toc) {
        kelo_finding drop = kelo_make_finding(KELO_R_TOC_DROPPED, KELO_FILE_TOC, t.pos);
        if (!t.valid) {
            drop.where = KELO_DROP_INVALID;
            l->p->steps.push_back(drop);
            continue;
        }
        if (!kelo_hash_field_ended(t.rec.hash)) {
            drop.where = KELO_DROP_KEY_UNENDED;
            l->p->steps.push_back(drop);
            continue;
        }
        std::string key = kelo_key_text(t.rec.hash);
        drop.key = key;
        drop.a = t.rec.db_ofs;
        if (kept->count(key)) {
            drop.where = KELO_DROP_DUPLICATE;
            l->p->steps.push_back(drop);
            continue;
        }
        int where = kelo_land(l->s, KELO_FILE_DB, t.rec.db_ofs, rec.data());
        if (where == KELO_LANDS_UNREADABLE) return 0;
        upload_record d;
        kelo_decode_upload_record(rec.data(), &d);
        if (where != KELO_LANDS_ON_RECORD || !kelo_hash_equals(d.hash, key.c_str())) {
            drop.where = KELO_DROP_NAMES_NOTHING;
            l->p->steps.push_back(drop);
            continue;
        }
        (*kept)[key] = t.rec.db_ofs;
        unsigned char b[TOC_RECORD_SIZE];
        kelo_encode_toc_record(&t.rec, b);
        bytes->insert(bytes->end(), b, b + sizeof b);
        // Off the grid, no scan would see it: its record joins the loaded ones.
        if (!kelo_record_on_grid(t.rec.db_ofs, UPLOAD_RECORD_SIZE))
            l->db.push_back(db_entry{t.rec.db_ofs, 1, 1, key, d});
    }
    return 1;
}

// Keys the old TOC lost get a record for their last upload record, in the
// order those lie in the DB file.
void add_lost_keys(planning* l, std::map<std::string, std::int64_t>* kept, std::vector<unsigned char>* bytes)
{
    std::map<std::string, std::int64_t> last_of_key;
    for (const db_entry& d : l->db)
        if (d.keyed && !d.key.empty() && kelo_record_on_grid(d.pos, UPLOAD_RECORD_SIZE)) last_of_key[d.key] = d.pos;
    std::map<std::int64_t, std::string> found_again;
    for (const auto& k : last_of_key)
        if (!kept->count(k.first)) found_again[k.second] = k.first;
    for (const auto& f : found_again) {
        toc_record r;
        kelo_make_toc_record(f.second.c_str(), static_cast<std::int32_t>(f.first), &r);
        unsigned char b[TOC_RECORD_SIZE];
        kelo_encode_toc_record(&r, b);
        bytes->insert(bytes->end(), b, b + sizeof b);
        (*kept)[f.second] = f.first;
        kelo_finding s = kelo_make_finding(KELO_R_TOC_ADDED, KELO_FILE_TOC, -1);
        s.key = f.second;
        s.a = f.first;
        l->p->steps.push_back(s);
    }
}

// Upload records whose name positions name no valid name records giving
// their key lose them (a save stores the paths again); the name records of
// whole paths are kept. Returns the end of the last name record kept, or -1
// when a read failed.
std::int64_t plan_paths(planning* l, std::int64_t db_end)
{
    std::int64_t names_end = l->names_end;
    for (const db_entry& d : l->db) {
        if (!d.keyed || d.pos + static_cast<std::int64_t>(UPLOAD_RECORD_SIZE) > db_end) continue;
        kelo_paths p;
        kelo_record_paths(l->s, &d.rec, &p);
        if (p.result == KELO_PATHS_UNREADABLE) return -1;
        if (p.result == KELO_PATHS_WHOLE) {
            for (std::int32_t ofs : {d.rec.local_name_ofs, d.rec.remote_name_ofs})
                if (ofs + static_cast<std::int64_t>(NAME_RECORD_SIZE) > names_end)
                    names_end = ofs + static_cast<std::int64_t>(NAME_RECORD_SIZE);
        } else if (p.result != KELO_PATHS_LOST) {
            l->p->clear_names.push_back(d.pos);
            kelo_finding s = kelo_make_finding(KELO_R_PATHS_LOST, KELO_FILE_DB, d.pos);
            s.key = d.key;
            l->p->steps.push_back(s);
        }
    }
    return names_end;
}

// Where the DB file's last record to keep ends: a valid one on the grid, or
// one a kept TOC record names.
std::int64_t db_keep_end(const planning* l, const std::map<std::string, std::int64_t>& kept)
{
    std::int64_t end = DB_FIRST_RECORD;
    for (const db_entry& d : l->db)
        if (d.valid && kelo_record_on_grid(d.pos, UPLOAD_RECORD_SIZE))
            end = d.pos + static_cast<std::int64_t>(UPLOAD_RECORD_SIZE);
    for (const auto& k : kept)
        if (k.second + static_cast<std::int64_t>(UPLOAD_RECORD_SIZE) > end)
            end = k.second + static_cast<std::int64_t>(UPLOAD_RECORD_SIZE);
    return end;
}

// The new TOC file, written when it differs from the old one as read.
void plan_toc(planning* l, const std::vector<unsigned char>& bytes)
{
    const kelo_examine_file& toc = l->s->file[KELO_FILE_TOC];
    std::int64_t tail = kelo_grid_tail(toc.size, TOC_RECORD_SIZE);
    if (toc.present && tail) {
        kelo_finding s = kelo_make_finding(KELO_R_TOC_TAIL, KELO_FILE_TOC, -1);
        s.b = tail;
        l->p->steps.push_back(s);
    }
    std::vector<unsigned char> old;
    if (toc.present && toc.size >= DB_HEADER_SIZE && !tail) {
        old.assign(toc.header, toc.header + DB_HEADER_SIZE);
        for (const toc_entry& t : l->toc) {
            unsigned char b[TOC_RECORD_SIZE];
            kelo_encode_toc_record(&t.rec, b);
            old.insert(old.end(), b, b + sizeof b);
        }
    }
    l->p->write_toc = (toc.present || bytes.size() > DB_HEADER_SIZE) && bytes != old;
    if (l->p->write_toc) {
        if (toc.present && toc.size >= DB_HEADER_SIZE && !kelo_header_is_ours(toc.header, DB_HEADER_SIZE))
            l->p->steps.push_back(kelo_make_finding(KELO_R_HEADER, KELO_FILE_TOC, -1));
        kelo_finding s = kelo_make_finding(KELO_R_TOC_WRITTEN, KELO_FILE_TOC, -1);
        s.a = static_cast<std::int64_t>((bytes.size() - DB_HEADER_SIZE) / TOC_RECORD_SIZE);
        l->p->steps.push_back(s);
    }
    l->p->toc_bytes = bytes;
}

} // namespace

kelo_result kelo_plan_repair(const kelo_examine_store* s, kelo_progress_step step, void* ctx, kelo_repair_plan* p)
{
    planning l;
    l.s = s;
    l.step = step;
    l.ctx = ctx;
    l.p = p;
    p->steps.clear();
    p->clear_names.clear();
    int files[] = {KELO_FILE_DB, KELO_FILE_TOC, KELO_FILE_NAMES};
    int (*load[])(void*, std::int64_t, const unsigned char*) = {load_db, load_toc, note_names_end};
    for (int k = 0; k < 3; k++)
        if (!kelo_is_ok(kelo_each_record(s, files[k], load[k], &l))) return kelo_fail(KELO_CANNOT_READ, files[k]);
    plan_header(s->file[KELO_FILE_DB], KELO_FILE_DB, &p->db, &p->steps);
    plan_header(s->file[KELO_FILE_NAMES], KELO_FILE_NAMES, &p->names, &p->steps);

    std::map<std::string, std::int64_t> kept;
    std::vector<unsigned char> bytes(DB_HEADER_SIZE);
    kelo_put_u32(bytes.data(), DB_MAGIC);
    std::vector<kelo_finding> frame;
    frame.swap(p->steps);
    if (!keep_toc_records(&l, &kept, &bytes)) return kelo_fail(KELO_CANNOT_READ, KELO_FILE_DB);
    add_lost_keys(&l, &kept, &bytes);
    std::vector<kelo_finding> toc_steps;
    toc_steps.swap(p->steps);

    std::int64_t db_end = db_keep_end(&l, kept);
    std::int64_t names_end = plan_paths(&l, db_end);
    if (names_end < 0) return kelo_fail(KELO_CANNOT_READ, KELO_FILE_NAMES);
    std::vector<kelo_finding> path_steps;
    path_steps.swap(p->steps);
    plan_cut(s->file[KELO_FILE_DB], KELO_FILE_DB, db_end, &p->db, &frame);
    plan_cut(s->file[KELO_FILE_NAMES], KELO_FILE_NAMES, names_end, &p->names, &frame);

    p->steps = frame;
    p->steps.insert(p->steps.end(), path_steps.begin(), path_steps.end());
    p->steps.insert(p->steps.end(), toc_steps.begin(), toc_steps.end());
    plan_toc(&l, bytes);
    return kelo_ok();
}

int kelo_plan_empty(const kelo_repair_plan& p)
{
    return !p.db.header && p.db.cut_to < 0 && !p.names.header && p.names.cut_to < 0 && !p.write_toc &&
           p.clear_names.empty();
}

kelo_result kelo_check_planned(const kelo_examine_store* s, const kelo_repair_plan& p, kelo_progress_step step,
                               void* ctx, kelo_check_report* out)
{
    kelo_examine_store v = *s;
    const int files[] = {KELO_FILE_DB, KELO_FILE_NAMES};
    const kelo_file_mend* fixes[] = {&p.db, &p.names};
    for (int i = 0; i < 2; i++) {
        kelo_examine_file& f = v.file[files[i]];
        if (!f.present) continue;
        // As kelo_repair_mend_file: cut first, then the header written.
        if (fixes[i]->cut_to >= 0) f.size = fixes[i]->cut_to;
        if (fixes[i]->header) {
            kelo_put_u32(f.header, DB_MAGIC);
            if (f.size < DB_HEADER_SIZE) f.size = DB_HEADER_SIZE;
        }
    }
    if (p.write_toc) {
        kelo_examine_file& toc = v.file[KELO_FILE_TOC];
        toc.present = 1;
        toc.size = static_cast<std::int64_t>(p.toc_bytes.size());
        std::memcpy(toc.header, p.toc_bytes.data(), DB_HEADER_SIZE);
    }
    kelo_examine_after after = {p.write_toc ? &p.toc_bytes : nullptr, &p.clear_names};
    v.after = &after;
    return kelo_check_store(&v, step, ctx, out);
}

kelo_result kelo_kept_upload_records(const kelo_examine_store* s, std::vector<toc_record>* kept)
{
    kelo_repair_plan p;
    kelo_result r = kelo_plan_repair(s, nullptr, nullptr, &p);
    kept->clear();
    if (!kelo_is_ok(r)) return r;
    for (std::size_t at = DB_FIRST_RECORD; at + TOC_RECORD_SIZE <= p.toc_bytes.size(); at += TOC_RECORD_SIZE) {
        toc_record t;
        kelo_decode_toc_record(p.toc_bytes.data() + at, &t);
        kept->push_back(t);
    }
    return kelo_ok();
}
