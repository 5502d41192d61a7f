#include "faults.h"

#include "key/key.h"

#include <cstdio>
#include <map>
#include <set>

namespace {

std::string n(std::int64_t v)
{
    return std::to_string(v);
}

std::string key_text(const char field[KELO_KEY_FIELD])
{
    char t[KELO_KEY_FIELD + 1];
    kelo_hash_text(field, t);
    return t;
}

std::string hex_bytes(const unsigned char* p, std::size_t len)
{
    std::string s;
    for (std::size_t i = 0; i < len; i++) {
        char b[4];
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

void add(std::vector<kelodb_fault>* out, const char* kind, const std::string& file, std::int64_t index,
         std::int64_t ofs, const std::string& message)
{
    out->push_back(kelodb_fault{kind, file, index, ofs, message});
}

std::string record_name(const kelodb_file& f, std::int64_t index, std::int64_t pos)
{
    return f.name + ": record " + n(index) + " at ofs " + n(pos);
}

void frame_faults(const kelodb_file& f, std::vector<kelodb_fault>* out)
{
    if (!f.present) return;
    unsigned char mg[DB_HEADER_SIZE];
    kelo_put_u32(mg, DB_MAGIC);
    if (f.size < DB_HEADER_SIZE) {
        add(out, "short_header", f.name, -1, -1,
            f.name + ": length " + n(f.size) + " is shorter than the " + n(DB_HEADER_SIZE) + "-byte header");
        return;
    }
    if (std::char_traits<char>::compare(reinterpret_cast<const char*>(f.header), reinterpret_cast<const char*>(mg),
                                        sizeof mg) != 0)
        add(out, "bad_header", f.name, -1, -1,
            f.name + ": header is " + hex_bytes(f.header, sizeof mg) + ", not " + hex_bytes(mg, sizeof mg));
    if (f.tail)
        add(out, "off_grid", f.name, -1, -1,
            f.name + ": length " + n(f.size) + " is off the record grid: " + n(f.tail) +
                (f.tail == 1 ? " byte" : " bytes") + " after the last whole " +
                n(static_cast<std::int64_t>(f.record_size)) + "-byte record");
}

void invalid_record(const kelodb_file& f, std::int64_t index, std::int64_t pos, std::vector<kelodb_fault>* out)
{
    add(out, "invalid_record", f.name, index, pos, record_name(f, index, pos) + " is invalid");
}

// Where a position read from one file lands in another.
enum { LANDS_ON_RECORD, LANDS_ON_ZERO, LANDS_BEFORE, LANDS_NO_FILE, LANDS_PAST_END, LANDS_BETWEEN, LANDS_ON_INVALID };

int lands(const kelodb_file& f, std::int64_t pos, int valid_at(const kelodb_store&, std::int64_t),
          const kelodb_store& s)
{
    if (pos == 0) return LANDS_ON_ZERO;
    if (pos < DB_FIRST_RECORD) return LANDS_BEFORE;
    if (!f.present) return LANDS_NO_FILE;
    if (pos + static_cast<std::int64_t>(f.record_size) > f.size) return LANDS_PAST_END;
    std::int64_t i = kelodb_record_at(f, pos);
    if (i < 0) return LANDS_BETWEEN;
    return valid_at(s, i) ? LANDS_ON_RECORD : LANDS_ON_INVALID;
}

std::string landing_text(const kelodb_file& f, int where)
{
    switch (where) {
    case LANDS_ON_ZERO:
        return "position 0 means none";
    case LANDS_BEFORE:
        return "before the first record";
    case LANDS_NO_FILE:
        return "there is no " + f.name;
    case LANDS_PAST_END:
        return "past the end of " + f.name;
    case LANDS_BETWEEN:
        return "between records of " + f.name;
    case LANDS_ON_INVALID:
        return "an invalid record of " + f.name;
    default:
        return std::string();
    }
}

int db_valid(const kelodb_store& s, std::int64_t i)
{
    return s.db_recs[static_cast<std::size_t>(i)].valid;
}
int name_valid(const kelodb_store& s, std::int64_t i)
{
    return s.name_recs[static_cast<std::size_t>(i)].valid;
}

void toc_faults(const kelodb_store& s, std::set<std::int64_t>* named, std::vector<kelodb_fault>* out)
{
    std::map<std::string, const kelodb_toc_rec*> first;
    std::int64_t index = 0;
    for (const kelodb_toc_rec& t : s.toc_recs) {
        std::int64_t i = index++;
        if (!t.valid) {
            invalid_record(s.toc, i, t.pos, out);
            continue;
        }
        std::string key = key_text(t.rec.hash);
        std::string at = record_name(s.toc, i, t.pos) + " points at ofs " + n(t.rec.db_ofs);
        int where = lands(s.db, t.rec.db_ofs, db_valid, s);
        if (where != LANDS_ON_RECORD) {
            const char* kind = where == LANDS_BETWEEN      ? "toc_off_grid"
                               : where == LANDS_ON_INVALID ? "toc_invalid_target"
                                                           : "toc_past_db";
            add(out, kind, s.toc.name, i, t.pos, at + ", " + landing_text(s.db, where));
        } else {
            const kelodb_db_rec& d = s.db_recs[static_cast<std::size_t>(kelodb_record_at(s.db, t.rec.db_ofs))];
            if (!kelo_hash_equals(d.rec.hash, key.c_str()))
                add(out, "toc_other_key", s.toc.name, i, t.pos,
                    at + ", a record with another key: " + key_text(d.rec.hash) + " instead of " + key);
            else
                named->insert(t.rec.db_ofs);
        }
        auto f = first.find(key);
        if (f == first.end()) {
            first[key] = &t;
        } else {
            std::int64_t fi = (f->second->pos - DB_FIRST_RECORD) / static_cast<std::int64_t>(TOC_RECORD_SIZE);
            add(out, "duplicate_toc", s.toc.name, i, t.pos,
                record_name(s.toc, i, t.pos) + " repeats key " + key + " of record " + n(fi) + " at ofs " +
                    n(f->second->pos));
        }
    }
}

void db_faults(const kelodb_store& s, const std::set<std::int64_t>& named, std::vector<kelodb_fault>* out,
               std::vector<kelodb_fault>* notes)
{
    std::int64_t index = 0;
    for (const kelodb_db_rec& d : s.db_recs) {
        std::int64_t i = index++;
        if (!d.valid) {
            invalid_record(s.db, i, d.pos, out);
            continue;
        }
        std::string rec = record_name(s.db, i, d.pos);
        // Left by a save cut short, or a copy of a key that a repair did
        // not keep: wasted space, not damage.
        if (!named.count(d.pos))
            add(notes, "dangling_record", s.db.name, i, d.pos,
                rec + " (key " + key_text(d.rec.hash) + ") is dangling: no TOC record names it");
        const char* roles[] = {"local", "remote"};
        std::int32_t ofs[] = {d.rec.local_name_ofs, d.rec.remote_name_ofs};
        int both = 1;
        for (int r = 0; r < 2; r++) {
            int where = lands(s.names, ofs[r], name_valid, s);
            if (where == LANDS_ON_RECORD) continue;
            both = 0;
            add(out, "bad_name_position", s.db.name, i, d.pos,
                rec + ": " + roles[r] + " name ofs " + n(ofs[r]) + " names no valid name record (" +
                    landing_text(s.names, where) + ")");
        }
        if (!both) continue;
        // The two paths must give the record's own key, as the save made it.
        const kelodb_name_rec& l = s.name_recs[static_cast<std::size_t>(kelodb_record_at(s.names, ofs[0]))];
        const kelodb_name_rec& r = s.name_recs[static_cast<std::size_t>(kelodb_record_at(s.names, ofs[1]))];
        kelodb_wstr local;
        std::string remote = kelodb_name_as_remote(r);
        char hh[KELO_KEY_FIELD] = {0};
        if (!kelodb_name_as_local(l, &local) || !kelo_path_hash(local.c_str(), remote.c_str(), hh) ||
            !kelo_hash_equals(d.rec.hash, hh))
            add(out, "name_mismatch", s.db.name, i, d.pos,
                rec + ": its names (local ofs " + n(ofs[0]) + ", remote ofs " + n(ofs[1]) + ") do not give its key " +
                    key_text(d.rec.hash));
    }
}

} // namespace

std::vector<kelodb_fault> kelodb_find_faults(const kelodb_store& s, std::vector<kelodb_fault>* notes)
{
    notes->clear();
    // The DB file's faults need to know which records the TOC names.
    std::set<std::int64_t> named;
    std::vector<kelodb_fault> toc;
    toc_faults(s, &named, &toc);
    std::vector<kelodb_fault> out;
    frame_faults(s.db, &out);
    db_faults(s, named, &out, notes);
    frame_faults(s.toc, &out);
    out.insert(out.end(), toc.begin(), toc.end());
    frame_faults(s.names, &out);
    std::int64_t index = 0;
    for (const kelodb_name_rec& r : s.name_recs) {
        if (!r.valid) invalid_record(s.names, index, r.pos, &out);
        index++;
    }
    return out;
}
