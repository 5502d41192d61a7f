#include "io_floor.h"

#include "platform/platform.h"
#include "store/records.h"

#include <vector>

namespace {

unsigned char zero_record[NAME_RECORD_SIZE];
unsigned char sink[NAME_RECORD_SIZE];

int read_at(int fd, std::size_t n, std::int64_t ofs)
{
    return plat.pread(fd, sink, n, ofs) == static_cast<std::int64_t>(n);
}

int write_at(int fd, std::size_t n, std::int64_t ofs)
{
    return plat.pwrite(fd, zero_record, n, ofs) == static_cast<std::int64_t>(n);
}

// The reads a known pair needs: its TOC record, its upload record, the
// heads of its two name records.
int known_reads(const floor_store* f, int db_fd, std::int64_t toc_ofs, std::int64_t db_ofs, std::int64_t name_ofs)
{
    int toc_fd = plat.open(f->toc, PLAT_READ_ONLY);
    int names_fd = plat.open(f->names, PLAT_READ_ONLY);
    int ok = toc_fd >= 0 && names_fd >= 0 && read_at(toc_fd, TOC_RECORD_SIZE, toc_ofs) &&
             read_at(db_fd, UPLOAD_RECORD_SIZE, db_ofs) && read_at(names_fd, NR_NAME, name_ofs) &&
             read_at(names_fd, NR_NAME, name_ofs + NAME_RECORD_SIZE);
    if (toc_fd >= 0) plat.close(toc_fd);
    if (names_fd >= 0) plat.close(names_fd);
    return ok;
}

} // namespace

int floor_save_new(const floor_store* f)
{
    int db_fd = plat.open(f->db, PLAT_READ_WRITE_CREATE);
    if (db_fd < 0) return 0;
    int ok = plat.lock(db_fd, PLAT_LOCK_EXCLUSIVE, 30000);
    int toc_fd = plat.open(f->toc, PLAT_READ_WRITE_CREATE);
    int names_fd = plat.open(f->names, PLAT_READ_WRITE_CREATE);
    plat_file_facts db, toc, names;
    ok = ok && toc_fd >= 0 && names_fd >= 0 && plat.facts(db_fd, &db) && plat.facts(toc_fd, &toc) &&
         plat.facts(names_fd, &names) && write_at(names_fd, NAME_RECORD_SIZE, names.size) &&
         write_at(names_fd, NAME_RECORD_SIZE, names.size + NAME_RECORD_SIZE) &&
         write_at(db_fd, UPLOAD_RECORD_SIZE, db.size) && write_at(toc_fd, TOC_RECORD_SIZE, toc.size);
    if (toc_fd >= 0) plat.close(toc_fd);
    if (names_fd >= 0) plat.close(names_fd);
    plat.unlock(db_fd);
    return plat.close(db_fd) && ok;
}

int floor_save_known(const floor_store* f, std::int64_t toc_ofs, std::int64_t db_ofs, std::int64_t name_ofs)
{
    int db_fd = plat.open(f->db, PLAT_READ_WRITE_CREATE);
    if (db_fd < 0) return 0;
    int ok = plat.lock(db_fd, PLAT_LOCK_EXCLUSIVE, 30000) && known_reads(f, db_fd, toc_ofs, db_ofs, name_ofs) &&
             write_at(db_fd, UPLOAD_RECORD_SIZE, db_ofs);
    plat.unlock(db_fd);
    return plat.close(db_fd) && ok;
}

int floor_lookup_known(const floor_store* f, std::int64_t toc_ofs, std::int64_t db_ofs, std::int64_t name_ofs)
{
    int db_fd = plat.open(f->db, PLAT_READ_ONLY);
    if (db_fd < 0) return 0;
    int ok = plat.lock(db_fd, PLAT_LOCK_SHARED, 30000) && known_reads(f, db_fd, toc_ofs, db_ofs, name_ofs);
    plat.unlock(db_fd);
    ok = plat.close(db_fd) && ok;
    std::uint64_t mod = 0, size = 0;
    plat.local_facts(f->local, &mod, &size);
    return ok;
}

std::int64_t floor_read_whole(const kelo_wide* path)
{
    int fd = plat.open(path, PLAT_READ_ONLY);
    if (fd < 0) return -1;
    std::vector<unsigned char> block(1 << 20);
    std::int64_t total = 0, n;
    while ((n = plat.read(fd, block.data(), block.size())) > 0) total += n;
    plat.close(fd);
    return n < 0 ? -1 : total;
}

std::int64_t floor_touch_heads(const kelo_wide* toc, const kelo_wide* names)
{
    std::int64_t total = floor_read_whole(toc);
    int fd = plat.open(names, PLAT_READ_ONLY);
    if (total < 0 || fd < 0) return -1;
    plat_file_facts f;
    if (!plat.facts(fd, &f)) f.size = 0;
    for (std::int64_t pos = DB_FIRST_RECORD; pos + static_cast<std::int64_t>(NAME_RECORD_SIZE) <= f.size;
         pos += NAME_RECORD_SIZE)
        total += plat.pread(fd, sink, NR_NAME, pos);
    plat.close(fd);
    return total;
}
