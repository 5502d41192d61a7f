// Where the store files are, how long their records are, and reading them
// whole, record by record, each only as far as its size when it was opened:
// for the dump, the appends and the tool.
#include "store_files.h"
#include "record_cursor.h"
#include "record_place.h"
#include "store.h"

#include "boundary/config.h"
#include "platform/platform.h"

#include <cstring>
#include <vector>

namespace {

// The n bytes in buf, read at pos of file, as a planned repair would leave
// them: name positions it sets to 0 read 0.
void read_after(const kelo_examine_store* s, int file, std::int64_t pos, unsigned char* buf, std::int64_t n)
{
    if (!s->after || file != KELO_FILE_DB || !s->after->cleared_names) return;
    for (std::int64_t rec : *s->after->cleared_names)
        for (std::size_t k = UR_LOCAL_NAME_OFS; k < UR_END_TAG; k++) {
            std::int64_t at = rec + static_cast<std::int64_t>(k);
            if (at >= pos && at < pos + n) buf[at - pos] = 0;
        }
}

// The planned TOC's bytes, or null when the TOC is read from its file.
const std::vector<unsigned char>* toc_after(const kelo_examine_store* s, int file)
{
    return file == KELO_FILE_TOC && s->after ? s->after->toc : nullptr;
}

} // namespace

const kelo_wide* kelo_store_file_path(int file)
{
    switch (file) {
    case KELO_FILE_DB:
        return upload_db_path;
    case KELO_FILE_TOC:
        return upload_toc_path;
    default:
        return upload_names_path;
    }
}

int kelo_open_for_examining(const kelo_wide* path, kelo_examine_file* f)
{
    std::memset(f, 0, sizeof *f);
    f->fd = kelo_keep_if_ours(plat.open(path, PLAT_READ_ONLY));
    if (f->fd < 0) return 0;
    f->present = 1;
    f->size = plat.seek(f->fd, 0, PLAT_SEEK_END);
    std::size_t head = f->size < DB_HEADER_SIZE ? static_cast<std::size_t>(f->size < 0 ? 0 : f->size) : DB_HEADER_SIZE;
    if (f->size < 0 || plat.seek(f->fd, 0, PLAT_SEEK_SET) != 0 ||
        plat.read(f->fd, f->header, head) != static_cast<std::int64_t>(head)) {
        plat.close(f->fd);
        f->fd = -1;
        f->present = 0;
        return 0;
    }
    return 1;
}

std::size_t kelo_record_size(int file)
{
    switch (file) {
    case KELO_FILE_DB:
        return UPLOAD_RECORD_SIZE;
    case KELO_FILE_TOC:
        return TOC_RECORD_SIZE;
    default:
        return NAME_RECORD_SIZE;
    }
}

kelo_result kelo_each_record(const kelo_examine_store* s, int file,
                             int (*each)(void* ctx, std::int64_t pos, const unsigned char* bytes), void* ctx)
{
    const kelo_examine_file& f = s->file[file];
    if (!f.present) return kelo_ok();
    std::int64_t rs = static_cast<std::int64_t>(kelo_record_size(file));
    std::int64_t whole = kelo_whole_records(f.size, static_cast<std::size_t>(rs));
    if (whole == 0) return kelo_ok();
    if (const std::vector<unsigned char>* toc = toc_after(s, file)) {
        for (std::int64_t i = 0; i < whole; i++)
            if (!each(ctx, kelo_record_position(i, TOC_RECORD_SIZE),
                      toc->data() + kelo_record_position(i, TOC_RECORD_SIZE)))
                break;
        return kelo_ok();
    }
    // Only the records that lay within the file when it was opened: a file
    // that grows meanwhile cannot keep the reader going.
    record_cursor cur;
    kelo_cursor_start_in_order(&cur, f.fd, static_cast<std::size_t>(rs), DB_FIRST_RECORD, f.size);
    scan_report rep = {};
    std::vector<unsigned char> rec(static_cast<std::size_t>(rs));
    std::int64_t pos;
    const unsigned char* bytes;
    while (kelo_cursor_next(&cur, &pos, &bytes, &rep)) {
        std::memcpy(rec.data(), bytes, rec.size());
        read_after(s, file, pos, rec.data(), rs);
        if (!each(ctx, pos, rec.data())) return kelo_ok();
    }
    return cur.cut_short ? kelo_fail(KELO_CANNOT_READ, file) : kelo_ok();
}

kelo_result kelo_record_at(const kelo_examine_store* s, int file, std::int64_t pos, unsigned char* out)
{
    return kelo_bytes_at(s, file, pos, kelo_record_size(file), out);
}

kelo_result kelo_bytes_at(const kelo_examine_store* s, int file, std::int64_t pos, std::size_t n, unsigned char* out)
{
    const kelo_examine_file& f = s->file[file];
    std::int64_t len = static_cast<std::int64_t>(n);
    if (!f.present || pos < 0 || pos > f.size - len) return kelo_fail(KELO_MISSING, file);
    if (const std::vector<unsigned char>* toc = toc_after(s, file)) {
        std::memcpy(out, toc->data() + pos, n);
        return kelo_ok();
    }
    if (plat.pread(f.fd, out, n, pos) != len) return kelo_fail(KELO_CANNOT_READ, file);
    read_after(s, file, pos, out, len);
    return kelo_ok();
}
