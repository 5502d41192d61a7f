// The store dump: a readable text picture of the TOC and DB files, with the
// paths read back from the names file.
#include "store_files.h"
#include "operations.h"
#include "record_place.h"
#include "store.h"
#include "store_lock.h"

#include "boundary/config.h"
#include "log/log.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Room for the longest line: a local path of 4098 units, a remote path of
// 8196 bytes (each a unit at most) and the fixed text.
const std::size_t LINE_UNITS = 16384;

const kelo_wide* const invalid_record = KELO_W("ERROR: kelo_dump_upload_db: record[%d] is invalid!\n");

// The dump file, where its text also goes, and the buffers its lines are
// made in, allocated once per dump rather than once per line.
struct dump_output {
    plat_stream* file;
    std::vector<kelo_wide> line;
    std::string text;
    kelo_text_sink sink;
    void* ctx;
    int failed; // a write failed: nothing more is written
};

const kelo_wide* const cannot_write = KELO_W("ERROR: kelo_dump_upload_db: Cannot write output file!\n");

template <class... A> void put_line(dump_output* out, const kelo_wide* fmt, A... a)
{
    if (out->failed || kelo_format(out->line.data(), out->line.size(), fmt, a...) < 0) return;
    int n = plat.to_utf8(out->line.data(), &out->text[0], out->text.size());
    if (n <= 0) return;
    std::size_t len = static_cast<std::size_t>(n);
    if (plat.stream_write(out->file, out->text.data(), len) != len) {
        out->failed = 1;
        kelo_write_db_log(0, cannot_write);
        return;
    }
    if (out->sink) out->sink(out->ctx, out->text.data(), len);
}

// A file time as year-month-day hour:minute, without leading zeros.
void format_date(std::uint64_t file_time, kelo_wide* out, std::size_t cap)
{
    plat_calendar stUTC;
    if (!plat.to_calendar(file_time, &stUTC)) {
        kelo_format(out, cap, KELO_W("(no date)"));
        return;
    }
    kelo_format(out, cap, KELO_W("%d-%d-%d %d:%d"), static_cast<std::int32_t>(stUTC.year),
                static_cast<std::int32_t>(stUTC.month), static_cast<std::int32_t>(stUTC.day),
                static_cast<std::int32_t>(stUTC.hour), static_cast<std::int32_t>(stUTC.minute));
}

// Reads the name record at pos. A read that fails leaves a cleared record,
// whose path then prints as empty.
void read_name(const kelo_examine_store* s, std::int32_t pos, std::vector<unsigned char>* buf, name_record* rec)
{
    if (!kelo_is_ok(kelo_record_at(s, KELO_FILE_NAMES, pos, buf->data()))) std::fill(buf->begin(), buf->end(), 0);
    kelo_decode_name_record(buf->data(), rec);
}

// A record's index in its file, counting invalid records too, from 0.
std::int32_t record_index(std::int64_t pos, std::size_t record_size)
{
    return static_cast<std::int32_t>(kelo_record_index(pos, record_size));
}

int toc_line(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    dump_output* o = static_cast<dump_output*>(ctx);
    std::int32_t index = record_index(pos, TOC_RECORD_SIZE);
    toc_record toc_rec;
    kelo_decode_toc_record(bytes, &toc_rec);
    if (!kelo_toc_record_valid(&toc_rec)) {
        put_line(o, invalid_record, index);
    } else {
        char hash[KELO_KEY_FIELD + 1];
        kelo_hash_text(toc_rec.hash, hash);
        put_line(o, KELO_W("HASH:|%S|, ofs:%lu\n"), hash, static_cast<std::uint32_t>(toc_rec.db_ofs));
    }
    return !o->failed;
}

struct db_pass {
    dump_output* o;
    const kelo_examine_store* s;
    std::vector<unsigned char> name_buf;
    name_record src_name_rec, dest_name_rec;
    std::vector<kelo_wide> local;
    std::string remote;
    // Valid records off the grid that TOC records of their keys name, each
    // shown where it lies in the file, with its bytes.
    std::map<std::int64_t, std::vector<unsigned char>> off_grid;
};

int note_off_grid(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    db_pass* p = static_cast<db_pass*>(ctx);
    p->off_grid[pos].assign(bytes, bytes + UPLOAD_RECORD_SIZE);
    return 1;
}

void record_line(db_pass* p, std::int64_t pos, const upload_record& db_rec);

// The records off the grid that lie before end.
int off_grid_lines(db_pass* p, std::int64_t end)
{
    while (!p->off_grid.empty() && p->off_grid.begin()->first < end && !p->o->failed) {
        upload_record db_rec;
        kelo_decode_upload_record(p->off_grid.begin()->second.data(), &db_rec);
        record_line(p, p->off_grid.begin()->first, db_rec);
        p->off_grid.erase(p->off_grid.begin());
    }
    return !p->o->failed;
}

int db_line(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    db_pass* p = static_cast<db_pass*>(ctx);
    if (!off_grid_lines(p, pos)) return 0;
    std::int32_t index = record_index(pos, UPLOAD_RECORD_SIZE);
    upload_record db_rec;
    kelo_decode_upload_record(bytes, &db_rec);
    if (!kelo_upload_record_valid(&db_rec)) {
        put_line(p->o, invalid_record, index);
        return !p->o->failed;
    }
    record_line(p, pos, db_rec);
    return !p->o->failed;
}

void record_line(db_pass* p, std::int64_t pos, const upload_record& db_rec)
{
    read_name(p->s, db_rec.local_name_ofs, &p->name_buf, &p->src_name_rec);
    read_name(p->s, db_rec.remote_name_ofs, &p->name_buf, &p->dest_name_rec);
    kelo_name_local_path(&p->src_name_rec, p->local.data());
    p->remote.assign(reinterpret_cast<const char*>(p->dest_name_rec.name), kelo_name_remote_length(&p->dest_name_rec));

    kelo_wide modbuf[64], uplbuf[64];
    format_date(db_rec.mod_time, modbuf, 64);
    format_date(db_rec.upload_time, uplbuf, 64);
    put_line(p->o, KELO_W("File: %s ==> %S ofs:%lu, mod:%s, siz:%llu, uploaded at:%s\n"), p->local.data(),
             p->remote.c_str(), static_cast<std::uint32_t>(pos), modbuf, db_rec.file_size, uplbuf);
}

// The store files are read through descriptors, which let saves open the DB
// file beside them; each is read only as far as its size when it was opened.
int open_store_file(const kelo_wide* path, const kelo_wide* description, kelo_examine_file* f)
{
    if (kelo_open_for_examining(path, f)) return 1;
    kelo_log_open_failure(description);
    return 0;
}

// Closes the dump file; the text still buffered is written now, so a full
// disk may show only here.
kelo_result close_output(dump_output* o)
{
    if (!plat.stream_close(o->file) && !o->failed) {
        o->failed = 1;
        kelo_write_db_log(0, cannot_write);
    }
    return o->failed ? kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_DUMP) : kelo_ok();
}

// A store file that could not be read as far as its size when opened (an
// I/O error, or a file cut behind the lock's back): the dump ends there, and
// is not passed off as whole.
kelo_result read_failed(dump_output* o, int file, const kelo_wide* message)
{
    kelo_write_db_log(0, message);
    close_output(o);
    return kelo_fail(KELO_CANNOT_READ, file);
}

kelo_result dump_store(kelo_examine_store* s, dump_output* o)
{
    kelo_examine_file& toc = s->file[KELO_FILE_TOC];
    if (!open_store_file(upload_toc_path, KELO_W("kelo_dump_upload_db: Cannot open TOC File\n"), &toc))
        return kelo_fail(KELO_CANNOT_OPEN, KELO_FILE_TOC);
    kelo_wide output_file_path[KELO_PATH_UNITS];
    if (kelo_derive_path(config_dir, KELO_DUMP_FILE_NAME, output_file_path))
        o->file = kelo_fopen(output_file_path, KELO_W("kelo_dump_upload_db: Cannot open output file!\n"), KELO_W("w+"));
    if (!o->file) return kelo_fail(KELO_CANNOT_OPEN, KELO_FILE_DUMP);

    put_line(o, KELO_W("TOC DUMP:\n"));
    kelo_result toc_read = kelo_each_record(s, KELO_FILE_TOC, toc_line, o);
    if (o->failed) return close_output(o);
    if (!kelo_is_ok(toc_read))
        return read_failed(o, KELO_FILE_TOC, KELO_W("ERROR: kelo_dump_upload_db: Cannot read TOC File\n"));

    if (!open_store_file(upload_db_path, KELO_W("kelo_dump_upload_db: Cannot open DB File\n"),
                         &s->file[KELO_FILE_DB])) {
        close_output(o);
        return kelo_fail(KELO_CANNOT_OPEN, KELO_FILE_DB);
    }
    put_line(o, KELO_W("DB DUMP:\n"));
    if (!open_store_file(upload_names_path, KELO_W("kelo_dump_upload_db: Cannot open Names File\n"),
                         &s->file[KELO_FILE_NAMES])) {
        close_output(o);
        return kelo_fail(KELO_CANNOT_OPEN, KELO_FILE_NAMES);
    }
    db_pass p = {o,
                 s,
                 std::vector<unsigned char>(NAME_RECORD_SIZE),
                 {},
                 {},
                 std::vector<kelo_wide>(NAME_LOCAL_UNITS),
                 std::string(),
                 {}};
    // The TOC, read whole above, names the records off the grid.
    kelo_result named = kelo_each_off_grid(s, KELO_FILE_DB, note_off_grid, &p);
    plat.close(toc.fd);
    toc.fd = -1;
    if (!kelo_is_ok(named))
        return read_failed(o, named.file,
                           named.file == KELO_FILE_TOC ? KELO_W("ERROR: kelo_dump_upload_db: Cannot read TOC File\n")
                                                       : KELO_W("ERROR: kelo_dump_upload_db: Cannot read DB File\n"));
    if (!kelo_is_ok(kelo_each_record(s, KELO_FILE_DB, db_line, &p)))
        return read_failed(o, KELO_FILE_DB, KELO_W("ERROR: kelo_dump_upload_db: Cannot read DB File\n"));
    off_grid_lines(&p, s->file[KELO_FILE_DB].size);
    return close_output(o);
}

} // namespace

kelo_result kelo_store_dump(kelo_text_sink sink, void* ctx, std::uint32_t lock_wait_ms)
{
    // A dump rewrites the one dump file of the directory: one at a time, and
    // none while a save is half done.
    int lock_fd;
    kelo_result locked = kelo_lock_store_exclusive(&lock_fd, lock_wait_ms);
    if (!kelo_is_ok(locked)) return locked;
    kelo_examine_store s;
    for (kelo_examine_file& f : s.file) {
        f.present = 0;
        f.fd = -1;
    }
    dump_output o = {nullptr, std::vector<kelo_wide>(LINE_UNITS, 0), std::string(LINE_UNITS * 3 + 1, '\0'), sink, ctx,
                     0};
    kelo_result result = dump_store(&s, &o);
    for (kelo_examine_file& f : s.file)
        if (f.fd >= 0) plat.close(f.fd);
    kelo_unlock_store(lock_fd);
    return result;
}
