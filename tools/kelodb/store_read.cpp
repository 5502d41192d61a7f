#include "store_read.h"

#include "output.h"
#include "store_dir.h"

#include "boundary/config.h"
#include "platform/platform.h"
#include "store/store.h"
#include "store/store_lock.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Records per read, so that the names file is read in ~64 KiB pieces.
std::size_t batch(std::size_t record_size)
{
    return record_size >= 65536 ? 1 : 65536 / record_size;
}

void decode_db(const unsigned char* p, std::int64_t pos, kelodb_store* s)
{
    kelodb_db_rec r;
    r.pos = pos;
    kelo_decode_upload_record(p, &r.rec);
    r.valid = kelo_upload_record_valid(&r.rec);
    s->db_recs.push_back(r);
}

void decode_toc(const unsigned char* p, std::int64_t pos, kelodb_store* s)
{
    kelodb_toc_rec r;
    r.pos = pos;
    kelo_decode_toc_record(p, &r.rec);
    r.valid = kelo_toc_record_valid(&r.rec);
    s->toc_recs.push_back(r);
}

void decode_name(const unsigned char* p, std::int64_t pos, kelodb_store* s)
{
    std::unique_ptr<name_record> rec(new name_record);
    kelo_decode_name_record(p, rec.get());
    kelodb_name_rec r;
    r.pos = pos;
    r.valid = kelo_name_record_valid(rec.get());
    r.is_remote = rec->is_remote;
    if (r.is_remote == 0) {
        std::vector<kelo_wide> units(NAME_LOCAL_UNITS);
        r.units.assign(units.data(), kelo_name_local_path(rec.get(), units.data()));
    } else {
        r.bytes.assign(reinterpret_cast<const char*>(rec->name), kelo_name_remote_length(rec.get()));
    }
    s->name_recs.push_back(r);
}

int read_file(const char* cmd, const kelo_wide* path, std::size_t record_size,
              void (*decode)(const unsigned char*, std::int64_t, kelodb_store*), kelodb_file* f, kelodb_store* s,
              kelodb_progress* progress)
{
    if (!f->present) return 1;
    int fd = kelo_open_db_file(path, 1);
    if (fd < 0) {
        kelodb_err(cmd, "cannot open " + f->name);
        return 0;
    }
    std::int64_t got = plat.seek(fd, 0, PLAT_SEEK_SET) == 0 ? plat.read(fd, f->header, sizeof f->header) : -1;
    if (got < 0) {
        plat.close(fd);
        kelodb_err(cmd, "cannot read " + f->name);
        return 0;
    }
    progress->done += got;
    std::vector<unsigned char> buf(record_size * batch(record_size));
    std::int64_t pos = DB_FIRST_RECORD;
    int ok = 1;
    for (;;) {
        std::int64_t n = plat.read(fd, buf.data(), buf.size());
        if (n < 0) ok = 0;
        if (n <= 0) break;
        std::size_t whole = static_cast<std::size_t>(n) / record_size;
        for (std::size_t i = 0; i < whole; i++, pos += static_cast<std::int64_t>(record_size))
            decode(buf.data() + i * record_size, pos, s);
        f->tail = n - static_cast<std::int64_t>(whole * record_size);
        kelodb_progress_step(progress, f->name, n);
        // A short read is the end of the file.
        if (static_cast<std::size_t>(n) < buf.size()) break;
    }
    plat.close(fd);
    if (!ok) {
        kelodb_err(cmd, "cannot read " + f->name);
        return 0;
    }
    return 1;
}

void start_file(const kelo_wide* path, const kelo_wide* name, std::size_t record_size, kelodb_file* f)
{
    f->name = kelodb_to_utf8(name);
    f->record_size = record_size;
    f->present = 0;
    f->size = 0;
    std::memset(f->header, 0, sizeof f->header);
    f->records = f->invalid = f->tail = 0;
    if (!plat.exists(path)) return;
    int fd = kelo_open_db_file(path, 1);
    if (fd < 0) return;
    f->present = 1;
    std::int64_t end = plat.seek(fd, 0, PLAT_SEEK_END);
    f->size = end < 0 ? 0 : end;
    plat.close(fd);
}

} // namespace

int kelodb_read_store(const char* cmd, int progress, kelodb_store* s)
{
    // Under the readers' lock, so that a save in progress is not seen half done.
    int lock_fd;
    if (!kelo_lock_store_for_reading(&lock_fd)) {
        kelodb_err(cmd, "cannot lock the store for reading");
        return 0;
    }
    int ok = kelodb_read_store_locked(cmd, progress, s);
    kelo_unlock_store(lock_fd);
    return ok;
}

int kelodb_read_store_locked(const char* cmd, int progress, kelodb_store* s)
{
    *s = kelodb_store();
    start_file(upload_db_path, KELO_DB_FILE_NAME, UPLOAD_RECORD_SIZE, &s->db);
    start_file(upload_toc_path, KELO_TOC_FILE_NAME, TOC_RECORD_SIZE, &s->toc);
    start_file(upload_names_path, KELO_NAMES_FILE_NAME, NAME_RECORD_SIZE, &s->names);
    kelodb_progress shown;
    kelodb_progress_start(&shown, cmd, s->db.size + s->toc.size + s->names.size, progress);
    int ok = read_file(cmd, upload_db_path, UPLOAD_RECORD_SIZE, decode_db, &s->db, s, &shown) &&
             read_file(cmd, upload_toc_path, TOC_RECORD_SIZE, decode_toc, &s->toc, s, &shown) &&
             read_file(cmd, upload_names_path, NAME_RECORD_SIZE, decode_name, &s->names, s, &shown);
    kelodb_progress_end(&shown);
    if (!ok) return 0;
    s->db.records = static_cast<std::int64_t>(s->db_recs.size());
    s->toc.records = static_cast<std::int64_t>(s->toc_recs.size());
    s->names.records = static_cast<std::int64_t>(s->name_recs.size());
    for (const kelodb_db_rec& r : s->db_recs) s->db.invalid += !r.valid;
    for (const kelodb_toc_rec& r : s->toc_recs) s->toc.invalid += !r.valid;
    for (const kelodb_name_rec& r : s->name_recs) s->names.invalid += !r.valid;
    return 1;
}

std::int64_t kelodb_record_at(const kelodb_file& f, std::int64_t pos)
{
    std::int64_t rs = static_cast<std::int64_t>(f.record_size);
    if (pos < DB_FIRST_RECORD || (pos - DB_FIRST_RECORD) % rs != 0) return -1;
    std::int64_t i = (pos - DB_FIRST_RECORD) / rs;
    return i < f.records ? i : -1;
}

int kelodb_name_as_local(const kelodb_name_rec& n, kelodb_wstr* out)
{
    if (n.is_remote == 0) {
        *out = n.units;
        return 1;
    }
    // A remote path whose bytes equal a local path's UTF-8 form holds both.
    return kelodb_to_wide(n.bytes, out);
}

std::string kelodb_name_as_remote(const kelodb_name_rec& n)
{
    return n.is_remote == 0 ? kelodb_to_utf8(n.units.c_str()) : n.bytes;
}
