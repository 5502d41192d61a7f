#include "repair.h"

#include "os.h"
#include "output.h"
#include "text.h"

#include "boundary/config.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <map>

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

void plan_file(const kelodb_file& f, kelodb_file_fix* fix, std::vector<std::string>* actions)
{
    fix->header = 0;
    fix->cut_to = -1;
    if (!f.present) return;
    unsigned char mg[DB_HEADER_SIZE];
    kelo_put_u32(mg, DB_MAGIC);
    if (f.size < DB_HEADER_SIZE) {
        // Shorter than its header: nothing but the header can be kept.
        fix->cut_to = 0;
        fix->header = 1;
        actions->push_back(f.name + ": length " + n(f.size) + " is shorter than its header; header written anew");
        return;
    }
    if (std::memcmp(f.header, mg, sizeof mg) != 0) {
        fix->header = 1;
        actions->push_back(f.name + ": header written anew");
    }
    if (f.tail) {
        fix->cut_to = f.size - f.tail;
        actions->push_back(f.name + ": cut " + n(f.tail) + (f.tail == 1 ? " byte" : " bytes") +
                           " of a partial record off the end, length " + n(f.size) + " to " + n(fix->cut_to));
    }
}

void append_toc(const toc_record& r, std::vector<unsigned char>* out)
{
    unsigned char b[TOC_RECORD_SIZE];
    kelo_encode_toc_record(&r, b);
    out->insert(out->end(), b, b + sizeof b);
}

int copy_file(const kelo_wide* from, const kelo_wide* to, std::int64_t size)
{
    int in = plat.open(from, PLAT_READ_ONLY);
    if (in < 0) return 0;
    int out = plat.open(to, PLAT_WRITE_CREATE);
    if (out < 0) {
        plat.close(in);
        return 0;
    }
    std::vector<unsigned char> buf(1 << 20);
    std::int64_t copied = 0;
    int ok = plat.truncate(out, 0);
    while (ok) {
        std::int64_t got = plat.read(in, buf.data(), buf.size());
        if (got < 0) ok = 0;
        if (got <= 0) break;
        if (plat.write(out, buf.data(), static_cast<std::size_t>(got)) != got) ok = 0;
        copied += got;
    }
    plat.close(in);
    if (!plat.close(out)) ok = 0;
    // The store is locked: a copy of another length was not made whole.
    return ok && copied == size;
}

std::string stamp()
{
    plat_calendar c;
    if (!plat.to_calendar(plat.now(), &c)) return "0";
    char b[40];
    std::snprintf(b, sizeof b, "%04d%02d%02dT%02d%02d%02d%03dZ", c.year, c.month, c.day, c.hour, c.minute, c.second,
                  c.millisecond);
    return b;
}

int wide(const std::string& s, kelodb_wstr* out)
{
    return kelodb_to_wide(s, out);
}

} // namespace

void kelodb_plan_repair(const kelodb_store& s, kelodb_repair_plan* p)
{
    p->actions.clear();
    plan_file(s.db, &p->db, &p->actions);
    plan_file(s.names, &p->names, &p->actions);

    // The records each key has in the DB file, in file order.
    std::map<std::string, std::vector<const kelodb_db_rec*>> by_key;
    for (const kelodb_db_rec& d : s.db_recs) {
        std::string key = key_text(d.rec.hash);
        if (d.valid && !key.empty()) by_key[key].push_back(&d);
    }
    // The old TOC records worth keeping: the first valid one of each key that
    // names a valid record of that key.
    std::map<std::string, std::int32_t> kept;
    std::vector<unsigned char> toc;
    toc.resize(DB_HEADER_SIZE);
    kelo_put_u32(toc.data(), DB_MAGIC);
    std::int64_t index = 0;
    for (const kelodb_toc_rec& t : s.toc_recs) {
        std::int64_t i = index++;
        std::string where = s.toc.name + ": record " + n(i) + " at ofs " + n(t.pos) + " dropped: ";
        if (!t.valid) {
            p->actions.push_back(where + "invalid");
            continue;
        }
        std::string key = key_text(t.rec.hash);
        if (kept.count(key)) {
            p->actions.push_back(where + "a second record for key " + key);
            continue;
        }
        std::int64_t at = kelodb_record_at(s.db, t.rec.db_ofs);
        if (at < 0 || !s.db_recs[static_cast<std::size_t>(at)].valid ||
            !kelo_hash_equals(s.db_recs[static_cast<std::size_t>(at)].rec.hash, key.c_str())) {
            p->actions.push_back(where + "ofs " + n(t.rec.db_ofs) + " names no valid upload record of its key");
            continue;
        }
        kept[key] = t.rec.db_ofs;
        append_toc(t.rec, &toc);
    }
    // Keys the old TOC lost, in the order their last record lies in the DB file.
    std::map<std::int64_t, const kelodb_db_rec*> found_again;
    for (const auto& k : by_key)
        if (!kept.count(k.first)) found_again[k.second.back()->pos] = k.second.back();
    for (const auto& f : found_again) {
        toc_record r;
        std::memset(&r, 0, sizeof r);
        r.id1 = r.id2 = DB_MAGIC;
        std::memcpy(r.tag, "ZZZZ", 4);
        std::memcpy(r.hash, f.second->rec.hash, KELO_KEY_FIELD);
        r.db_ofs = static_cast<std::int32_t>(f.first);
        append_toc(r, &toc);
        p->actions.push_back(s.toc.name + ": record added for key " + key_text(r.hash) + ", upload record at ofs " +
                             n(f.first));
    }
    if (s.toc.present && s.toc.tail)
        p->actions.push_back(s.toc.name + ": " + n(s.toc.tail) + (s.toc.tail == 1 ? " byte" : " bytes") +
                             " of a partial record dropped from the end");

    // The old file as it would read back, to see whether anything changed.
    std::vector<unsigned char> old;
    if (s.toc.present && s.toc.size >= DB_HEADER_SIZE && !s.toc.tail) {
        old.assign(s.toc.header, s.toc.header + DB_HEADER_SIZE);
        for (const kelodb_toc_rec& t : s.toc_recs) append_toc(t.rec, &old);
    }
    p->write_toc = (s.toc.present || toc.size() > DB_HEADER_SIZE) && toc != old;
    if (p->write_toc) {
        if (s.toc.present && std::memcmp(s.toc.header, toc.data(), DB_HEADER_SIZE) != 0 && s.toc.size >= DB_HEADER_SIZE)
            p->actions.push_back(s.toc.name + ": header written anew");
        p->actions.push_back(s.toc.name + ": written anew with " +
                             n(static_cast<std::int64_t>((toc.size() - DB_HEADER_SIZE) / TOC_RECORD_SIZE)) +
                             " TOC records");
    }
    p->toc_bytes = toc;
}

int kelodb_plan_empty(const kelodb_repair_plan& p)
{
    return !p.db.header && p.db.cut_to < 0 && !p.names.header && p.names.cut_to < 0 && !p.write_toc;
}

int kelodb_backup_store(const char* cmd, const kelodb_store& s, std::string* folder)
{
    std::string name = "KELO_UPLOAD_BACKUP_" + stamp();
    kelodb_wstr final_name, partial_name;
    wide(name, &final_name);
    wide(name + ".partial", &partial_name);
    kelo_wide final_path[KELO_PATH_UNITS], partial_path[KELO_PATH_UNITS];
    if (!kelo_derive_path(config_dir, final_name.c_str(), final_path) ||
        !kelo_derive_path(config_dir, partial_name.c_str(), partial_path) || plat.exists(final_path) ||
        !kelodb_make_dir(partial_path)) {
        kelodb_err(cmd, "cannot make the backup folder " + name + ".partial; nothing changed");
        return 0;
    }
    const kelodb_file* files[] = {&s.db, &s.toc, &s.names};
    const kelo_wide* paths[] = {upload_db_path, upload_toc_path, upload_names_path};
    const kelo_wide* names[] = {KELO_DB_FILE_NAME, KELO_TOC_FILE_NAME, KELO_NAMES_FILE_NAME};
    std::vector<std::vector<kelo_wide>> made;
    int ok = 1;
    std::string failed;
    for (int i = 0; i < 3 && ok; i++) {
        if (!files[i]->present) continue;
        std::vector<kelo_wide> to(KELO_PATH_UNITS);
        if (!kelo_derive_path(partial_path, names[i], to.data())) {
            ok = 0;
            failed = files[i]->name;
            break;
        }
        made.push_back(to);
        if (!copy_file(paths[i], to.data(), files[i]->size)) {
            ok = 0;
            failed = files[i]->name;
        }
    }
    if (ok && !plat.rename(partial_path, final_path)) {
        ok = 0;
        failed = "the folder's final name";
    }
    if (!ok) {
        for (const std::vector<kelo_wide>& m : made) kelodb_remove_file(m.data());
        kelodb_remove_dir(partial_path);
        kelodb_err(cmd, "cannot back up " + failed + " in full; nothing changed");
        return 0;
    }
    *folder = name;
    return 1;
}

int kelodb_apply_repair(const char* cmd, const kelodb_repair_plan& p, int db_fd)
{
    unsigned char mg[DB_HEADER_SIZE];
    kelo_put_u32(mg, DB_MAGIC);
    const kelodb_file_fix* fixes[] = {&p.db, &p.names};
    const kelo_wide* names[] = {KELO_DB_FILE_NAME, KELO_NAMES_FILE_NAME};
    for (int i = 0; i < 2; i++) {
        const kelodb_file_fix& f = *fixes[i];
        if (!f.header && f.cut_to < 0) continue;
        int fd = i == 0 ? db_fd : plat.open(upload_names_path, PLAT_WRITE_CREATE);
        int ok = fd >= 0;
        if (ok && f.cut_to >= 0) ok = plat.truncate(fd, f.cut_to);
        if (ok && f.header)
            ok = plat.seek(fd, 0, PLAT_SEEK_SET) == 0 && plat.write(fd, mg, sizeof mg) == DB_HEADER_SIZE;
        if (i != 0 && fd >= 0) plat.close(fd);
        if (!ok) {
            kelodb_err(cmd, "cannot repair " + kelodb_to_utf8(names[i]));
            return 0;
        }
    }
    if (!p.write_toc) return 1;
    // Written beside and renamed over: a reader opens the old TOC or the new
    // one, and the new file's identity tells every scan cache to read it again.
    kelo_wide fresh[KELO_PATH_UNITS];
    if (!kelo_derive_path(config_dir, KELO_W("KELO_UPLOAD_TOC.db.new"), fresh)) {
        kelodb_err(cmd, "cannot name the new TOC file");
        return 0;
    }
    int fd = plat.open(fresh, PLAT_WRITE_CREATE);
    int ok = fd >= 0 && plat.truncate(fd, 0) && plat.seek(fd, 0, PLAT_SEEK_SET) == 0 &&
             plat.write(fd, p.toc_bytes.data(), p.toc_bytes.size()) == static_cast<std::int64_t>(p.toc_bytes.size());
    if (fd >= 0 && !plat.close(fd)) ok = 0;
    if (ok) ok = plat.rename(fresh, upload_toc_path);
    if (!ok) {
        kelodb_remove_file(fresh);
        kelodb_err(cmd, "cannot write the new TOC file; the old one is in place");
        return 0;
    }
    return 1;
}
