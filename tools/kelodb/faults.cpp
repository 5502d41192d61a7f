#include "faults.h"

#include <cstdio>
#include <memory>
#include <unordered_map>

namespace {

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

// The faults of one file, listed up to KELODB_FAULTS_LISTED.
struct file_faults {
    std::vector<kelodb_fault> listed;
    std::int64_t more;
};

// Adds a fault; its message is made only when it is listed.
template <class M>
void add(file_faults* out, const char* kind, const std::string& file, std::int64_t index, std::int64_t ofs, M message)
{
    if (out->listed.size() < KELODB_FAULTS_LISTED)
        out->listed.push_back(kelodb_fault{kind, file, index, ofs, message()});
    else
        out->more++;
}

std::string record_name(const kelodb_file& f, std::int64_t index, std::int64_t pos)
{
    return f.name + ": record " + kelodb_num(index) + " at ofs " + kelodb_num(pos);
}

void frame_faults(const kelodb_file& f, file_faults* out)
{
    if (!f.present) return;
    unsigned char mg[DB_HEADER_SIZE];
    kelo_put_u32(mg, DB_MAGIC);
    if (f.size < DB_HEADER_SIZE) {
        add(out, "short_header", f.name, -1, -1, [&] {
            return f.name + ": length " + kelodb_num(f.size) + " is shorter than the " + kelodb_num(DB_HEADER_SIZE) +
                   "-byte header";
        });
        return;
    }
    if (std::char_traits<char>::compare(reinterpret_cast<const char*>(f.header), reinterpret_cast<const char*>(mg),
                                        sizeof mg) != 0)
        add(out, "bad_header", f.name, -1, -1, [&] {
            return f.name + ": header is " + hex_bytes(f.header, sizeof mg) + ", not " + hex_bytes(mg, sizeof mg);
        });
    if (f.tail)
        add(out, "off_grid", f.name, -1, -1, [&] {
            return f.name + ": length " + kelodb_num(f.size) + " is off the record grid: " + kelodb_num(f.tail) +
                   (f.tail == 1 ? " byte" : " bytes") + " after the last whole " +
                   kelodb_num(static_cast<std::int64_t>(f.record_size)) + "-byte record";
        });
}

void invalid_record(kelodb_file* f, std::int64_t pos, file_faults* out)
{
    f->invalid++;
    std::int64_t index = kelodb_record_index(*f, pos);
    add(out, "invalid_record", f->name, index, pos, [&] { return record_name(*f, index, pos) + " is invalid"; });
}

// Where a position read from one file lands in another.
enum {
    LANDS_ON_RECORD,
    LANDS_ON_ZERO,
    LANDS_BEFORE,
    LANDS_NO_FILE,
    LANDS_PAST_END,
    LANDS_BETWEEN,
    LANDS_ON_INVALID,
    LANDS_UNREADABLE // the read failed (reported)
};

// Reads the record of file at pos into out when a whole one starts there.
// valid tells whether the bytes read are a valid record.
int lands(kelodb_store* st, int file, std::int64_t pos, unsigned char* out, int (*valid)(const unsigned char*))
{
    const kelodb_file& f = st->file[file];
    if (pos == 0) return LANDS_ON_ZERO;
    if (pos < DB_FIRST_RECORD) return LANDS_BEFORE;
    if (!f.present) return LANDS_NO_FILE;
    if (pos + static_cast<std::int64_t>(f.record_size) > f.size) return LANDS_PAST_END;
    if ((pos - DB_FIRST_RECORD) % static_cast<std::int64_t>(f.record_size) != 0) return LANDS_BETWEEN;
    int r = kelodb_read_at(st, file, pos, out);
    if (r < 0) return LANDS_UNREADABLE;
    if (r == 0) return LANDS_PAST_END;
    return valid(out) ? LANDS_ON_RECORD : LANDS_ON_INVALID;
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

int db_valid(const unsigned char* bytes)
{
    upload_record r;
    kelo_decode_upload_record(bytes, &r);
    return kelo_upload_record_valid(&r);
}

int name_valid(const unsigned char* bytes)
{
    return kelo_name_bytes_valid(bytes);
}

// What the check keeps while the records stream past: one bit per upload
// record (named by a TOC record with its key), and the key and position of
// the first TOC record of each key. Name records are read where upload
// records point, when they are needed.
struct check {
    kelodb_store* st;
    file_faults db, toc, names, dangling;
    std::vector<bool> named;
    std::unordered_map<std::string, std::int64_t> first;
    std::vector<unsigned char> buf, local_buf, remote_buf;
    int failed;
};

int toc_record_faults(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    check* c = static_cast<check*>(ctx);
    kelodb_file& toc = c->st->file[KELO_FILE_TOC];
    const kelodb_file& db = c->st->file[KELO_FILE_DB];
    toc_record t;
    kelo_decode_toc_record(bytes, &t);
    if (!kelo_toc_record_valid(&t)) {
        invalid_record(&toc, pos, &c->toc);
        return 1;
    }
    std::int64_t i = kelodb_record_index(toc, pos);
    std::string key = kelodb_key_text(t.hash);
    auto at = [&] { return record_name(toc, i, pos) + " points at ofs " + kelodb_num(t.db_ofs); };
    int where = lands(c->st, KELO_FILE_DB, t.db_ofs, c->buf.data(), db_valid);
    if (where == LANDS_UNREADABLE) return c->failed = 1, 0;
    if (where != LANDS_ON_RECORD) {
        const char* kind = where == LANDS_BETWEEN      ? "toc_off_grid"
                           : where == LANDS_ON_INVALID ? "toc_invalid_target"
                                                       : "toc_past_db";
        add(&c->toc, kind, toc.name, i, pos, [&] { return at() + ", " + landing_text(db, where); });
    } else {
        upload_record d;
        kelo_decode_upload_record(c->buf.data(), &d);
        if (!kelo_hash_equals(d.hash, key.c_str()))
            add(&c->toc, "toc_other_key", toc.name, i, pos, [&] {
                return at() + ", a record with another key: " + kelodb_key_text(d.hash) + " instead of " + key;
            });
        else
            c->named[static_cast<std::size_t>(kelodb_record_index(db, t.db_ofs))] = true;
    }
    auto f = c->first.find(key);
    if (f == c->first.end()) {
        c->first.emplace(key, pos);
    } else {
        add(&c->toc, "duplicate_toc", toc.name, i, pos, [&] {
            return record_name(toc, i, pos) + " repeats key " + key + " of record " +
                   kelodb_num(kelodb_record_index(toc, f->second)) + " at ofs " + kelodb_num(f->second);
        });
    }
    return 1;
}

int db_record_faults(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    check* c = static_cast<check*>(ctx);
    kelodb_file& db = c->st->file[KELO_FILE_DB];
    const kelodb_file& names = c->st->file[KELO_FILE_NAMES];
    upload_record d;
    kelo_decode_upload_record(bytes, &d);
    if (!kelo_upload_record_valid(&d)) {
        invalid_record(&db, pos, &c->db);
        return 1;
    }
    std::int64_t i = kelodb_record_index(db, pos);
    auto rec = [&] { return record_name(db, i, pos); };
    if (!c->named[static_cast<std::size_t>(i)])
        add(&c->dangling, "dangling_record", db.name, i, pos,
            [&] { return rec() + " (key " + kelodb_key_text(d.hash) + ") is dangling: no TOC record names it"; });
    const char* roles[] = {"local", "remote"};
    std::int32_t ofs[] = {d.local_name_ofs, d.remote_name_ofs};
    unsigned char* read[] = {c->local_buf.data(), c->remote_buf.data()};
    int both = 1;
    for (int r = 0; r < 2; r++) {
        int where = lands(c->st, KELO_FILE_NAMES, ofs[r], read[r], name_valid);
        if (where == LANDS_UNREADABLE) return c->failed = 1, 0;
        if (where == LANDS_ON_RECORD) continue;
        both = 0;
        add(&c->db, "bad_name_position", db.name, i, pos, [&] {
            return rec() + ": " + roles[r] + " name ofs " + kelodb_num(ofs[r]) + " names no valid name record (" +
                   landing_text(names, where) + ")";
        });
    }
    if (!both) return 1;
    // The two paths must give the record's own key, as the save made it.
    kelodb_name_rec l, r;
    kelodb_decode_name(read[0], ofs[0], &l);
    kelodb_decode_name(read[1], ofs[1], &r);
    kelodb_wstr local;
    std::string remote = kelodb_name_as_remote(r);
    char hh[KELO_KEY_FIELD];
    if (!kelodb_name_as_local(l, &local) || !kelo_examine_key(local.c_str(), remote.c_str(), hh) ||
        !kelo_hash_equals(d.hash, hh))
        add(&c->db, "name_mismatch", db.name, i, pos, [&] {
            return rec() + ": its names (local ofs " + kelodb_num(ofs[0]) + ", remote ofs " + kelodb_num(ofs[1]) +
                   ") do not give its key " + kelodb_key_text(d.hash);
        });
    return 1;
}

int name_record_faults(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    check* c = static_cast<check*>(ctx);
    if (!name_valid(bytes)) invalid_record(&c->st->file[KELO_FILE_NAMES], pos, &c->names);
    return 1;
}

// A file's faults in the report: its frame, its records, and how many more.
void report(const kelodb_file& f, const file_faults& frame, const file_faults& records, kelodb_faults* out)
{
    out->listed.insert(out->listed.end(), frame.listed.begin(), frame.listed.end());
    std::size_t room = KELODB_FAULTS_LISTED - frame.listed.size();
    std::size_t take = records.listed.size() < room ? records.listed.size() : room;
    out->listed.insert(out->listed.end(), records.listed.begin(), records.listed.begin() + take);
    std::int64_t more = records.more + static_cast<std::int64_t>(records.listed.size() - take);
    out->total += static_cast<std::int64_t>(frame.listed.size() + records.listed.size()) + records.more;
    if (more)
        out->listed.push_back(kelodb_fault{"not_listed", f.name, -1, -1,
                                           f.name + ": " + kelodb_num(more) + " more " +
                                               (more == 1 ? "fault" : "faults") + " not listed"});
}

} // namespace

int kelodb_find_faults(kelodb_store* st, kelodb_faults* out)
{
    check c;
    c.st = st;
    c.db.more = c.toc.more = c.names.more = c.dangling.more = 0;
    c.named.assign(static_cast<std::size_t>(st->file[KELO_FILE_DB].records), false);
    c.buf.resize(UPLOAD_RECORD_SIZE);
    c.local_buf.resize(NAME_RECORD_SIZE);
    c.remote_buf.resize(NAME_RECORD_SIZE);
    c.failed = 0;
    // The DB file's faults need to know which records the TOC names.
    if (!kelodb_each(st, KELO_FILE_TOC, toc_record_faults, &c) || c.failed) return 0;
    c.first.clear();
    if (!kelodb_each(st, KELO_FILE_DB, db_record_faults, &c) || c.failed) return 0;
    if (!kelodb_each(st, KELO_FILE_NAMES, name_record_faults, &c)) return 0;

    out->listed.clear();
    out->total = 0;
    out->notes.clear();
    out->notes_total = 0;
    file_faults none = {{}, 0};
    kelodb_faults notes;
    notes.total = 0;
    report(st->file[KELO_FILE_DB], none, c.dangling, &notes);
    out->notes = notes.listed;
    out->notes_total = notes.total;
    const int order[] = {KELO_FILE_DB, KELO_FILE_TOC, KELO_FILE_NAMES};
    const file_faults* records[] = {&c.db, &c.toc, &c.names};
    for (int k = 0; k < 3; k++) {
        file_faults frame = {{}, 0};
        frame_faults(st->file[order[k]], &frame);
        report(st->file[order[k]], frame, *records[k], out);
    }
    return 1;
}
