#include "repair.h"

#include "os.h"
#include "output.h"
#include "store_dir.h"
#include "text.h"

#include "platform/platform.h"
#include "store/store_repair.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace {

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
        actions->push_back(f.name + ": length " + kelodb_num(f.size) +
                           " is shorter than its header; header written anew");
        return;
    }
    if (std::memcmp(f.header, mg, sizeof mg) != 0) {
        fix->header = 1;
        actions->push_back(f.name + ": header written anew");
    }
    if (f.tail) {
        fix->cut_to = f.size - f.tail;
        actions->push_back(f.name + ": cut " + kelodb_num(f.tail) + (f.tail == 1 ? " byte" : " bytes") +
                           " of a partial record off the end, length " + kelodb_num(f.size) + " to " +
                           kelodb_num(fix->cut_to));
    }
}

void append_toc(const toc_record& r, std::vector<unsigned char>* out)
{
    unsigned char b[TOC_RECORD_SIZE];
    kelo_encode_toc_record(&r, b);
    out->insert(out->end(), b, b + sizeof b);
}

// What the plan needs of each record: where it is, whether it is valid,
// and its key (the DB file's) or the whole record (the TOC's).
struct db_entry {
    std::int64_t pos;
    int valid;
    std::string key;
};
struct toc_entry {
    std::int64_t pos;
    int valid;
    toc_record rec;
};
struct loaded {
    std::vector<db_entry> db;
    std::vector<toc_entry> toc;
};

int load_db(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    upload_record r;
    kelo_decode_upload_record(bytes, &r);
    int valid = kelo_upload_record_valid(&r);
    static_cast<loaded*>(ctx)->db.push_back(db_entry{pos, valid, valid ? kelodb_key_text(r.hash) : std::string()});
    return 1;
}

int load_toc(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    toc_entry e;
    e.pos = pos;
    kelo_decode_toc_record(bytes, &e.rec);
    e.valid = kelo_toc_record_valid(&e.rec);
    static_cast<loaded*>(ctx)->toc.push_back(e);
    return 1;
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

} // namespace

int kelodb_plan_repair(kelodb_store* st, kelodb_repair_plan* p)
{
    const kelodb_file &db = st->file[KELO_FILE_DB], &toc = st->file[KELO_FILE_TOC];
    p->actions.clear();
    plan_file(db, &p->db, &p->actions);
    plan_file(st->file[KELO_FILE_NAMES], &p->names, &p->actions);
    loaded l;
    if (!kelodb_each(st, KELO_FILE_DB, load_db, &l) || !kelodb_each(st, KELO_FILE_TOC, load_toc, &l)) return 0;

    // Where each key's last valid record lies in the DB file.
    std::map<std::string, std::int64_t> last_of_key;
    for (const db_entry& d : l.db)
        if (d.valid && !d.key.empty()) last_of_key[d.key] = d.pos;
    auto valid_with_key = [&](std::int64_t pos, const std::string& key) {
        std::int64_t rs = static_cast<std::int64_t>(UPLOAD_RECORD_SIZE);
        if (pos < DB_FIRST_RECORD || (pos - DB_FIRST_RECORD) % rs != 0) return false;
        std::int64_t i = (pos - DB_FIRST_RECORD) / rs;
        return i < static_cast<std::int64_t>(l.db.size()) && l.db[static_cast<std::size_t>(i)].valid &&
               l.db[static_cast<std::size_t>(i)].key == key;
    };

    // The old TOC records worth keeping, in their order: the first valid one
    // of each key that names a valid record of that key.
    std::map<std::string, std::int64_t> kept;
    std::vector<unsigned char> bytes(DB_HEADER_SIZE);
    kelo_put_u32(bytes.data(), DB_MAGIC);
    std::int64_t index = 0;
    for (const toc_entry& t : l.toc) {
        std::int64_t i = index++;
        std::string where = toc.name + ": record " + kelodb_num(i) + " at ofs " + kelodb_num(t.pos) + " dropped: ";
        if (!t.valid) {
            p->actions.push_back(where + "invalid");
            continue;
        }
        std::string key = kelodb_key_text(t.rec.hash);
        if (kept.count(key)) {
            p->actions.push_back(where + "a second record for key " + key);
            continue;
        }
        if (!valid_with_key(t.rec.db_ofs, key)) {
            p->actions.push_back(where + "ofs " + kelodb_num(t.rec.db_ofs) +
                                 " names no valid upload record of its key");
            continue;
        }
        kept[key] = t.rec.db_ofs;
        append_toc(t.rec, &bytes);
    }
    // Keys the old TOC lost, in the order their last record lies in the DB file.
    std::map<std::int64_t, std::string> found_again;
    for (const auto& k : last_of_key)
        if (!kept.count(k.first)) found_again[k.second] = k.first;
    for (const auto& f : found_again) {
        toc_record r;
        kelo_make_toc_record(f.second.c_str(), static_cast<std::int32_t>(f.first), &r);
        append_toc(r, &bytes);
        p->actions.push_back(toc.name + ": record added for key " + f.second + ", upload record at ofs " +
                             kelodb_num(f.first));
    }
    if (toc.present && toc.tail)
        p->actions.push_back(toc.name + ": " + kelodb_num(toc.tail) + (toc.tail == 1 ? " byte" : " bytes") +
                             " of a partial record dropped from the end");

    // The old file as it reads back, to see whether anything changed.
    std::vector<unsigned char> old;
    if (toc.present && toc.size >= DB_HEADER_SIZE && !toc.tail) {
        old.assign(toc.header, toc.header + DB_HEADER_SIZE);
        for (const toc_entry& t : l.toc) append_toc(t.rec, &old);
    }
    p->write_toc = (toc.present || bytes.size() > DB_HEADER_SIZE) && bytes != old;
    if (p->write_toc) {
        if (toc.present && toc.size >= DB_HEADER_SIZE && std::memcmp(toc.header, bytes.data(), DB_HEADER_SIZE) != 0)
            p->actions.push_back(toc.name + ": header written anew");
        std::int64_t records = static_cast<std::int64_t>((bytes.size() - DB_HEADER_SIZE) / TOC_RECORD_SIZE);
        p->actions.push_back(toc.name + ": written anew with " + kelodb_num(records) +
                             (records == 1 ? " TOC record" : " TOC records"));
    }
    p->toc_bytes = bytes;
    return 1;
}

int kelodb_plan_empty(const kelodb_repair_plan& p)
{
    return !p.db.header && p.db.cut_to < 0 && !p.names.header && p.names.cut_to < 0 && !p.write_toc;
}

int kelodb_backup_store(const char* cmd, const std::string& dir, const kelodb_store* st, std::string* folder)
{
    std::string name = "KELO_UPLOAD_BACKUP_" + stamp();
    kelodb_wstr wdir, wname;
    if (!kelodb_to_wide(dir, &wdir) || !kelodb_to_wide(name, &wname)) return 0;
    kelodb_wstr final_path = wdir + plat.separator + wname;
    kelodb_wstr partial_path = final_path + kelodb_wstr(KELO_W(".partial"));
    if (plat.exists(final_path.c_str()) || !kelodb_make_dir(partial_path.c_str())) {
        kelodb_err(cmd, "cannot make the backup folder " + name + ".partial; nothing changed");
        return 0;
    }
    std::string what;
    kelo_result copied = kelo_repair_copy_files(st->s, partial_path.c_str());
    if (!kelo_is_ok(copied))
        what = kelodb_file_name(copied.file);
    else if (!kelo_repair_rename(partial_path.c_str(), final_path.c_str()))
        what = "the folder under its final name";
    if (what.empty()) {
        *folder = name;
        return 1;
    }
    for (int file = 0; file < KELO_STORE_FILES; file++)
        kelodb_remove_file((partial_path + plat.separator + kelo_file_name(file)).c_str());
    kelodb_remove_dir(partial_path.c_str());
    kelodb_err(cmd, "cannot back up " + what + " in full; nothing changed");
    return 0;
}

int kelodb_apply_repair(const char* cmd, const kelodb_repair_plan& p, kelo_examine_store* s)
{
    const kelodb_file_fix* fixes[] = {&p.db, &p.names};
    const int files[] = {KELO_FILE_DB, KELO_FILE_NAMES};
    for (int i = 0; i < 2; i++) {
        const kelodb_file_fix& f = *fixes[i];
        if ((f.header || f.cut_to >= 0) && !kelo_is_ok(kelo_repair_mend_file(files[i], f.header, f.cut_to))) {
            kelodb_err(cmd, "cannot repair " + kelodb_file_name(files[i]));
            return 0;
        }
    }
    // What a killed repair left under the new TOC's name, or a link planted
    // there: the link itself goes, never the file it names.
    const kelodb_wstr stale = kelo_repair_new_toc_path();
    if (p.write_toc && !stale.empty()) kelodb_remove_file(stale.c_str());
    if (p.write_toc && !kelo_is_ok(kelo_repair_replace_toc(s, p.toc_bytes.data(), p.toc_bytes.size()))) {
        kelodb_err(cmd, "cannot write the new " + kelodb_file_name(KELO_FILE_TOC) + "; the old one is in place");
        return 0;
    }
    return 1;
}
