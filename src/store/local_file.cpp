// The local file's own facts: last-write time and size.
#include "store.h"

#include "log/log.h"
#include "platform/platform.h"

int kelo_get_local_file_info(const kelo_wide* path, std::uint64_t* mod_time, std::uint64_t* size)
{
    int fd = path ? plat.open_local(path) : -1;
    if (fd < 0) {
        kelo_write_db_log(0, KELO_W("ERROR: kelo_get_local_file_info could not open %s\n"), path);
        return 0;
    }
    if (mod_time) {
        std::uint64_t t = 0;
        if (!plat.local_write_time(fd, &t)) {
            kelo_write_db_log(0, KELO_W("ERROR: Could not save record, GetFileTime failed on %s\n"), path);
            plat.close(fd);
            return 0;
        }
        *mod_time = t;
    }
    if (size) {
        std::uint64_t n = 0;
        if (!plat.local_size(fd, &n)) {
            kelo_write_db_log(0, KELO_W("ERROR: Could not save record, GetFileSize failed on %s\n"), path);
            plat.close(fd);
            return 0;
        }
        *size = n;
    }
    plat.close(fd);
    return 1;
}
