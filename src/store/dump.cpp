// The store dump: a readable text picture of the TOC and DB files, with the
// paths read back from the names file.
#include "store.h"
#include "store_lock.h"

#include "boundary/config.h"
#include "log/log.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Room for the longest line: a local path of 4098 units, a remote path of
// 8196 bytes (each a unit at most) and the fixed text.
const std::size_t LINE_UNITS = 16384;

const kelo_wide* const invalid_record = KELO_W("ERROR: kelo_dump_upload_db: record[%d] is invalid!\n");

// The dump file and the buffers its lines are made in, allocated once per
// dump rather than once per line.
struct dump_output {
    plat_stream* file;
    std::vector<kelo_wide> line;
    std::string text;
};

template <class... A> void put_line(dump_output* out, const kelo_wide* fmt, A... a)
{
    if (kelo_format(out->line.data(), out->line.size(), fmt, a...) < 0) return;
    int n = plat.to_utf8(out->line.data(), &out->text[0], out->text.size());
    if (n > 0) plat.stream_write(out->file, out->text.data(), static_cast<std::size_t>(n));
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
void read_name(plat_stream* names, std::int32_t pos, name_record* rec)
{
    std::vector<unsigned char> buf(NAME_RECORD_SIZE, 0);
    if (pos < 0 || !plat.stream_seek(names, pos) || plat.stream_read(names, buf.data(), buf.size()) != buf.size())
        std::fill(buf.begin(), buf.end(), 0);
    kelo_decode_name_record(buf.data(), rec);
}

// Returns 1 when the dump file was written whole, else 0 (logged).
int dump_store()
{
    plat_stream* toc = kelo_fopen(upload_toc_path, KELO_W("kelo_dump_upload_db: Cannot open TOC File\n"), KELO_W("rb"));
    if (!toc) return 0;
    kelo_wide output_file_path[KELO_PATH_UNITS];
    dump_output o = {nullptr, std::vector<kelo_wide>(LINE_UNITS, 0), std::string(LINE_UNITS * 3 + 1, '\0')};
    if (kelo_derive_path(config_dir, KELO_DUMP_FILE_NAME, output_file_path))
        o.file = kelo_fopen(output_file_path, KELO_W("kelo_dump_upload_db: Cannot open output file!\n"), KELO_W("w+"));
    if (!o.file) {
        plat.stream_close(toc);
        return 0;
    }

    put_line(&o, KELO_W("TOC DUMP:\n"));
    if (plat.stream_seek(toc, DB_FIRST_RECORD)) {
        unsigned char buf[TOC_RECORD_SIZE];
        for (std::int32_t index = 0;; index++) {
            std::memset(buf, 0, sizeof buf);
            if (plat.stream_read(toc, buf, sizeof buf) != sizeof buf) break;
            toc_record toc_rec;
            kelo_decode_toc_record(buf, &toc_rec);
            if (!kelo_toc_record_valid(&toc_rec)) {
                put_line(&o, invalid_record, index);
                continue;
            }
            char hash[KELO_KEY_FIELD + 1];
            kelo_hash_text(toc_rec.hash, hash);
            put_line(&o, KELO_W("HASH:|%S|, ofs:%lu\n"), hash, static_cast<std::uint32_t>(toc_rec.db_ofs));
        }
    }
    plat.stream_close(toc);

    plat_stream* db = kelo_fopen(upload_db_path, KELO_W("kelo_dump_upload_db: Cannot open DB File\n"), KELO_W("rb"));
    if (!db) {
        plat.stream_close(o.file);
        return 0;
    }
    put_line(&o, KELO_W("DB DUMP:\n"));
    int db_ok = plat.stream_seek(db, DB_FIRST_RECORD);
    plat_stream* names =
        kelo_fopen(upload_names_path, KELO_W("kelo_dump_upload_db: Cannot open Names File\n"), KELO_W("rb"));
    if (!names) {
        plat.stream_close(db);
        plat.stream_close(o.file);
        return 0;
    }

    name_record src_name_rec, dest_name_rec;
    std::vector<kelo_wide> local(NAME_LOCAL_UNITS);
    std::string remote;
    for (std::int32_t index = 0; db_ok; index++) {
        std::int64_t pos = plat.stream_tell(db);
        unsigned char buf[UPLOAD_RECORD_SIZE] = {0};
        if (plat.stream_read(db, buf, sizeof buf) != sizeof buf) break;
        upload_record db_rec;
        kelo_decode_upload_record(buf, &db_rec);
        if (!kelo_upload_record_valid(&db_rec)) {
            put_line(&o, invalid_record, index);
            continue;
        }
        read_name(names, db_rec.local_name_ofs, &src_name_rec);
        read_name(names, db_rec.remote_name_ofs, &dest_name_rec);
        kelo_name_local_path(&src_name_rec, local.data());
        remote.assign(reinterpret_cast<const char*>(dest_name_rec.name), kelo_name_remote_length(&dest_name_rec));

        kelo_wide modbuf[64], uplbuf[64];
        format_date(db_rec.mod_time, modbuf, 64);
        format_date(db_rec.upload_time, uplbuf, 64);
        put_line(&o, KELO_W("File: %s ==> %S ofs:%lu, mod:%s, siz:%llu, uploaded at:%s\n"), local.data(),
                 remote.c_str(), static_cast<std::uint32_t>(pos), modbuf, db_rec.file_size, uplbuf);
    }
    plat.stream_close(db);
    plat.stream_close(names);
    plat.stream_close(o.file);
    return 1;
}

} // namespace

int kelo_store_dump()
{
    // Saves wait until the dump has read all three files.
    int lock_fd;
    if (!kelo_lock_store_for_reading(&lock_fd)) return 0;
    int written = dump_store();
    kelo_unlock_store(lock_fd);
    return written;
}
