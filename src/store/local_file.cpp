// The local file's own facts: last-write time and size.
#include "store.h"

#include "log/log.h"
#include "platform/platform.h"

int kelo_get_local_file_info(const kelo_wide* path, std::uint64_t* mod_time, std::uint64_t* size)
{
    std::uint64_t t = 0, n = 0;
    int r = path ? plat.local_facts(path, mod_time ? &t : nullptr, size ? &n : nullptr) : PLAT_LOCAL_NOT_OPENED;
    // A time read before the size failed is delivered all the same.
    if (mod_time && (r == PLAT_LOCAL_DONE || r == PLAT_LOCAL_NO_SIZE)) *mod_time = t;
    if (r == PLAT_LOCAL_NOT_OPENED) {
        kelo_write_db_log(0, KELO_W("ERROR: kelo_get_local_file_info could not open %s\n"), path);
        return 0;
    }
    if (r == PLAT_LOCAL_NO_TIME) {
        kelo_write_db_log(0, KELO_W("ERROR: Could not save record, GetFileTime failed on %s\n"), path);
        return 0;
    }
    if (r == PLAT_LOCAL_NO_SIZE) {
        kelo_write_db_log(0, KELO_W("ERROR: Could not save record, GetFileSize failed on %s\n"), path);
        return 0;
    }
    if (size) *size = n;
    return 1;
}
