// Opening the three store files, and the rules every append keeps.
#include "record_place.h"
#include "store.h"

#include "store_files.h"

#include "boundary/config.h"
#include "log/log.h"
#include "platform/open_retry.h"
#include "platform/platform.h"

#include <vector>

namespace {

const kelo_wide* const cannot_find_end = KELO_W("ERROR: Cannot find the end of %s, append refused\n");
const kelo_wide* const cannot_write_header = KELO_W("ERROR: Cannot write header of %s\n");

// The opener of both: with at_end, an existing file opened for writing is
// positioned at its end.
int open_store_file(const kelo_wide* path, int read_only, int at_end)
{
    // The open's own answer says whether the file is there: no existence
    // test. Writers read too (a save checks what it overwrites through the
    // descriptor it writes with).
    int fd = plat_open_retrying(path, read_only ? PLAT_READ_ONLY : PLAT_READ_WRITE_CREATE);
    if (fd < 0 && read_only && plat.last_missing()) return KELO_FILE_MISSING;
    fd = kelo_keep_if_ours(fd);
    if (fd < 0) {
        kelo_log_cannot_open(path);
        return KELO_OPEN_FAILED;
    }
    if (read_only) return fd;
    plat_file_facts f;
    std::int64_t end = plat.facts(fd, &f) ? f.size : -1;
    if (end >= DB_HEADER_SIZE) {
        if (at_end) plat.seek(fd, end, PLAT_SEEK_SET);
        return fd;
    }
    if (end < 0) return fd; // the append finds no end, and says so
    // A file shorter than its header is new, or one whose creation was cut
    // short: it starts again as an empty one, so that its records land on
    // the grid.
    if (end > 0 && (!plat.truncate(fd, 0) || plat.seek(fd, 0, PLAT_SEEK_SET) != 0)) {
        kelo_write_db_log(0, cannot_write_header, path);
        kelo_close_written(fd, path);
        return KELO_OPEN_FAILED;
    }
    unsigned char mg[DB_HEADER_SIZE];
    kelo_put_u32(mg, DB_MAGIC);
    // At 0: a new file, or one just cut to nothing.
    std::int64_t written = plat.write(fd, mg, sizeof mg);
    if (written != static_cast<std::int64_t>(sizeof mg)) {
        kelo_write_db_log(0, cannot_write_header, path);
        kelo_undo_short_append(fd, path, 0, written, sizeof mg);
        kelo_close_written(fd, path);
        return KELO_OPEN_FAILED;
    }
    kelo_write_db_log(1, KELO_W("Created %s\n"), path);
    return fd;
}

// 1 when a valid record lies wholly within the file and reaches into the
// tail after grid: one that another writer appended off the grid, which a
// position may name.
int tail_holds_record(int fd, std::int64_t grid, std::int64_t end, std::size_t record_size)
{
    std::int64_t rs = static_cast<std::int64_t>(record_size);
    std::int64_t from = grid - rs + 1 < DB_FIRST_RECORD ? DB_FIRST_RECORD : grid - rs + 1;
    if (end - from < rs) return 0;
    std::vector<unsigned char> buf(static_cast<std::size_t>(end - from));
    // Unreadable: keep the bytes rather than guess.
    if (plat.pread(fd, buf.data(), buf.size(), from) != static_cast<std::int64_t>(buf.size())) return 1;
    for (std::int64_t p = 0; p + rs <= end - from; p++)
        if (kelo_record_bytes_valid(buf.data() + p, record_size)) return 1;
    return 0;
}

// The position after the last record at or before grid that is not all
// zeros (never before the first record). Reads back one record first (the
// usual answer), then in growing pieces.
std::int64_t before_zero_records(int fd, std::int64_t grid, std::size_t record_size)
{
    std::int64_t rs = static_cast<std::int64_t>(record_size);
    std::vector<unsigned char> buf;
    for (std::int64_t piece = 1; grid - rs >= DB_FIRST_RECORD; piece = piece < 512 ? piece * 8 : 512) {
        std::int64_t n = kelo_whole_records(grid, record_size);
        if (n > piece) n = piece;
        std::int64_t from = grid - n * rs;
        buf.resize(static_cast<std::size_t>(n * rs));
        if (plat.pread(fd, buf.data(), buf.size(), from) != n * rs) return grid;
        for (std::int64_t i = n - 1; i >= 0; i--, grid -= rs)
            if (!kelo_record_bytes_zero(buf.data() + i * rs, record_size)) return grid;
    }
    return grid;
}

// 1 when the file's first four bytes are the store's header: a file that
// holds something else is not the store's to cut.
int header_is_ours(int fd)
{
    unsigned char mg[DB_HEADER_SIZE];
    return kelo_header_is_ours(mg, plat.pread(fd, mg, sizeof mg, 0));
}

// Cuts the file on fd back to to; what is cut is logged.
kelo_result cut_to(int fd, int file, std::int64_t to, const kelo_wide* failed)
{
    if (plat.truncate(fd, to)) return kelo_ok();
    kelo_write_db_log(0, failed, kelo_store_file_path(file), static_cast<std::uint32_t>(to));
    return kelo_fail(KELO_CANNOT_WRITE, file);
}

// Where an append to a file that ends at end (within the positions) goes,
// in *at, after cutting what holds nothing: a partial record that a writer
// left when it died mid-append, and whole all-zero records (what a power
// loss leaves on many file systems), each cut logged once. Nothing is cut
// from a file whose header is not the store's: the append goes on the next
// grid position after its end, where scans read (the bytes before it make
// up a record that reads as invalid). Nor are bytes cut that are part of a
// valid record lying off the grid: the append then goes after them.
kelo_result append_cut(int fd, int file, std::int64_t end, std::int64_t* at)
{
    const kelo_wide* path = kelo_store_file_path(file);
    std::size_t record_size = kelo_record_size(file);
    *at = end;
    std::int64_t tail = kelo_grid_tail(end, record_size);
    std::int64_t grid = end - tail;
    int trim = kelo_zero_tail_trimmed(record_size);
    if (tail == 0 && !trim) return kelo_ok();
    if (tail != 0) {
        // Appended at its end, a TOC record would lie where no scan finds it.
        if (!header_is_ours(fd)) {
            *at = grid + static_cast<std::int64_t>(record_size);
            return kelo_ok();
        }
        if (kelo_records_named_by_position(record_size) && tail_holds_record(fd, grid, end, record_size))
            return kelo_ok();
        kelo_result cut =
            cut_to(fd, file, grid, KELO_W("ERROR: Cannot cut the partial record at the end of %s back to ofs %lu\n"));
        if (!kelo_is_ok(cut)) return cut;
        kelo_write_db_log(0, KELO_W("ERROR: %s ended in a partial record of %d bytes, cut back to ofs %lu\n"), path,
                          static_cast<std::int32_t>(tail), static_cast<std::uint32_t>(grid));
        *at = grid;
    }
    std::int64_t kept = trim ? before_zero_records(fd, grid, record_size) : grid;
    if (kept == grid || !header_is_ours(fd)) return kelo_ok();
    kelo_result cut =
        cut_to(fd, file, kept, KELO_W("ERROR: Cannot cut the all-zero records at the end of %s back to ofs %lu\n"));
    if (!kelo_is_ok(cut)) return cut;
    kelo_write_db_log(0, KELO_W("ERROR: %s ended in %lu all-zero records, cut back to ofs %lu\n"), path,
                      static_cast<std::uint32_t>((grid - kept) / static_cast<std::int64_t>(record_size)),
                      static_cast<std::uint32_t>(kept));
    *at = kept;
    return kelo_ok();
}

} // namespace

std::int64_t kelo_end_under_lock(int fd)
{
    // No other writer can have moved the end since the open.
    plat_file_facts f;
    return plat.facts(fd, &f) ? f.size : -1;
}

int kelo_keep_if_ours(int fd)
{
    if (fd < 0 || plat.one_link(fd) || header_is_ours(fd)) return fd;
    plat.close(fd);
    return -1;
}

void kelo_log_cannot_open(const kelo_wide* path)
{
    kelo_write_db_log(0, KELO_W("ERROR: Cannot open %s\n"), path);
}

int kelo_close_written(int fd, const kelo_wide* path)
{
    // Some file systems report a write's failure only here (NFS, quota). The
    // file's state is then unknown, so nothing is cut back: a retry of the
    // save writes the same records again.
    if (plat.close(fd)) return 1;
    kelo_write_db_log(0, KELO_W("ERROR: Cannot close %s\n"), path);
    return 0;
}

int kelo_open_db_file(const kelo_wide* path, int read_only)
{
    return open_store_file(path, read_only, 1);
}

int kelo_open_for_append(const kelo_wide* path)
{
    return open_store_file(path, 0, 0);
}

int kelo_open_upload_db(int read_only)
{
    return kelo_open_db_file(upload_db_path, read_only);
}
int kelo_open_toc_db(int read_only)
{
    return kelo_open_db_file(upload_toc_path, read_only);
}

int kelo_undo_short_append(int fd, const kelo_wide* path, std::int64_t pos, std::int64_t written, std::size_t n)
{
    if (written == static_cast<std::int64_t>(n) || written <= 0) return 1;
    return kelo_cut_back(fd, path, pos);
}

int kelo_cut_back(int fd, const kelo_wide* path, std::int64_t pos)
{
    if (plat.truncate(fd, pos)) return 1;
    kelo_write_db_log(0, KELO_W("ERROR: Cannot cut %s back to ofs %lu after a short write\n"), path,
                      static_cast<std::uint32_t>(pos));
    return 0;
}

kelo_result kelo_append_position(int fd, int file, std::int64_t end, std::int64_t last_start, std::int64_t* pos)
{
    *pos = -1;
    const kelo_wide* path = kelo_store_file_path(file);
    if (end < 0) {
        kelo_write_db_log(0, cannot_find_end, path);
        return kelo_fail(KELO_CANNOT_READ, file);
    }
    std::int64_t grid = end;
    // An end past every position is refused below as it is, uncut.
    if (end >= DB_FIRST_RECORD && end <= DB_MAX_POSITION) {
        kelo_result cut = append_cut(fd, file, end, &grid);
        if (!kelo_is_ok(cut)) return cut;
    }
    // A record beginning beyond this could not be named by a position (or,
    // in the DB file, would reach the lock byte).
    if (grid > last_start) {
        kelo_write_db_log(0, KELO_W("ERROR: %s is full, no record may begin at ofs %llu\n"), path,
                          static_cast<std::uint64_t>(grid));
        return kelo_fail(KELO_FULL, file);
    }
    *pos = grid;
    return kelo_ok();
}
