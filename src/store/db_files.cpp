// Opening the three store files, and the rules every append keeps.
#include "store.h"

#include "boundary/config.h"
#include "log/log.h"
#include "platform/platform.h"

int kelo_open_store_file(const kelo_wide* path, int read_only, int* missing)
{
    if (missing) *missing = 0;
    // The open's own answer says whether the file is there: no existence test.
    int fd = plat.open(path, read_only ? PLAT_READ_ONLY : PLAT_READ_WRITE_CREATE);
    if (fd >= 0) return fd;
    if (read_only && plat.last_missing()) {
        if (missing) *missing = 1;
        return -1;
    }
    kelo_write_db_log(0, KELO_W("ERROR: Cannot open %s\n"), path);
    return -1;
}

std::int64_t kelo_file_end(int fd)
{
    plat_file_facts f;
    return plat.facts(fd, &f) ? f.size : -1;
}

std::int64_t kelo_store_file_ready(int fd, const kelo_wide* path)
{
    std::int64_t end = kelo_file_end(fd);
    // An empty file is new, or one whose creation was cut short before its
    // header: it gets the header now, so that its records land on the grid.
    if (end != 0) return end;
    unsigned char mg[DB_HEADER_SIZE];
    kelo_put_u32(mg, DB_MAGIC);
    std::int64_t written = plat.pwrite(fd, mg, sizeof mg, 0);
    if (written != static_cast<std::int64_t>(sizeof mg)) {
        kelo_write_db_log(0, KELO_W("ERROR: Cannot write header of %s\n"), path);
        kelo_undo_short_append(fd, path, 0, written, sizeof mg);
        return -2;
    }
    kelo_write_db_log(1, KELO_W("Created %s\n"), path);
    return DB_HEADER_SIZE;
}

int kelo_open_db_file(const kelo_wide* path, int read_only)
{
    int fd = kelo_open_store_file(path, read_only, nullptr);
    if (fd < 0 || read_only) return fd;
    std::int64_t end = kelo_store_file_ready(fd, path);
    if (end == -2) {
        plat.close(fd);
        return -1;
    }
    // Positioned at the end for writers that append by plain writes.
    if (end >= 0) plat.seek(fd, end, PLAT_SEEK_SET);
    return fd;
}

int kelo_open_for_save(const kelo_wide* path, int* writable, int report)
{
    *writable = 0;
    int fd = plat.open(path, PLAT_READ_WRITE);
    if (fd >= 0) {
        *writable = 1;
        return fd;
    }
    if (plat.last_missing()) return -1;
    // Not writable as it is: read it, and let the append's open say why.
    if (report) return kelo_open_store_file(path, 1, nullptr);
    return plat.open(path, PLAT_READ_ONLY);
}

std::int64_t kelo_ready_for_append(int* fd, int* writable, const kelo_wide* path)
{
    if (*fd >= 0 && *writable) {
        std::int64_t end = kelo_store_file_ready(*fd, path);
        if (end != -2) return end;
    } else {
        if (*fd >= 0) plat.close(*fd);
        *fd = kelo_open_store_file(path, 0, nullptr);
        *writable = *fd >= 0;
        if (*fd >= 0) {
            std::int64_t end = kelo_store_file_ready(*fd, path);
            if (end != -2) return end;
        }
    }
    if (*fd >= 0) plat.close(*fd);
    *fd = -1;
    *writable = 0;
    return -3;
}

int kelo_open_upload_db(int read_only)
{
    return kelo_open_db_file(upload_db_path, read_only);
}
int kelo_open_toc_db(int read_only)
{
    return kelo_open_db_file(upload_toc_path, read_only);
}
int kelo_open_names_db(int read_only)
{
    return kelo_open_db_file(upload_names_path, read_only);
}

int kelo_append_allowed(const kelo_wide* path, std::int64_t pos)
{
    if (pos < 0) {
        kelo_write_db_log(0, KELO_W("ERROR: Cannot find the end of %s, append refused\n"), path);
        return 0;
    }
    // A record beginning beyond this could not be named by a position.
    if (pos > DB_MAX_POSITION) {
        kelo_write_db_log(0, KELO_W("ERROR: %s is full, no record may begin at ofs %llu\n"), path,
                          static_cast<std::uint64_t>(pos));
        return 0;
    }
    return 1;
}

int kelo_undo_short_append(int fd, const kelo_wide* path, std::int64_t pos, std::int64_t written, std::size_t n)
{
    if (written == static_cast<std::int64_t>(n) || written <= 0) return 1;
    if (plat.truncate(fd, pos)) return 1;
    kelo_write_db_log(0, KELO_W("ERROR: Cannot cut %s back to ofs %lu after a short write\n"), path,
                      static_cast<std::uint32_t>(pos));
    return 0;
}

std::int64_t kelo_cut_partial_tail(int fd, const kelo_wide* path, std::int64_t end, std::size_t record_size)
{
    // Ends outside the position range are refused by kelo_append_allowed.
    if (end < DB_FIRST_RECORD || end > DB_MAX_POSITION) return end;
    std::int64_t tail = (end - DB_FIRST_RECORD) % static_cast<std::int64_t>(record_size);
    if (tail == 0) return end;
    std::int64_t grid = end - tail;
    if (!plat.truncate(fd, grid)) {
        kelo_write_db_log(0, KELO_W("ERROR: Cannot cut the partial record at the end of %s back to ofs %lu\n"), path,
                          static_cast<std::uint32_t>(grid));
        return -1;
    }
    kelo_write_db_log(0, KELO_W("ERROR: %s ended in a partial record of %d bytes, cut back to ofs %lu\n"), path,
                      static_cast<std::int32_t>(tail), static_cast<std::uint32_t>(grid));
    return grid;
}
