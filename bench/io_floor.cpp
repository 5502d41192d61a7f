#include "io_floor.h"

#include "platform/platform.h"
#include "store/records.h"

namespace {

unsigned char zero_record[NAME_RECORD_SIZE];

int append(const kelo_wide* path, std::size_t n, int times)
{
    int fd = plat.open(path, PLAT_WRITE_CREATE);
    if (fd < 0) return 0;
    int ok = plat.seek(fd, 0, PLAT_SEEK_END) >= 0;
    for (int i = 0; i < times; i++) ok = ok && plat.write(fd, zero_record, n) == static_cast<std::int64_t>(n);
    return plat.close(fd) && ok;
}

int open_close(const kelo_wide* path)
{
    int fd = plat.open(path, PLAT_READ_ONLY);
    return fd >= 0 && plat.close(fd);
}

} // namespace

int floor_save_new(const kelo_wide* db, const kelo_wide* toc, const kelo_wide* names)
{
    return append(db, UPLOAD_RECORD_SIZE, 1) & append(names, NAME_RECORD_SIZE, 2) & append(toc, TOC_RECORD_SIZE, 1);
}

int floor_save_known(const kelo_wide* db, const kelo_wide* toc, const kelo_wide* names, std::int64_t db_ofs)
{
    int fd = plat.open(db, PLAT_WRITE_CREATE);
    if (fd < 0) return 0;
    int ok = plat.seek(fd, db_ofs, PLAT_SEEK_SET) == db_ofs &&
             plat.write(fd, zero_record, UPLOAD_RECORD_SIZE) == static_cast<std::int64_t>(UPLOAD_RECORD_SIZE);
    ok = plat.close(fd) && ok;
    return open_close(toc) & open_close(names) & ok;
}
