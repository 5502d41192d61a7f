#include "store_lock.h"

#include "boundary/config.h"
#include "log/log.h"
#include "platform/open_retry.h"
#include "platform/platform.h"
#include "store.h"

namespace {

kelo_result refused()
{
    kelo_write_db_log(0, KELO_W("ERROR: Cannot lock %s\n"), upload_db_path);
    return kelo_fail(KELO_BUSY, KELO_FILE_DB);
}

} // namespace

kelo_result kelo_lock_store_for_save(int upload_db_fd, std::uint32_t wait_ms)
{
    if (plat.lock(upload_db_fd, PLAT_LOCK_EXCLUSIVE, wait_ms)) return kelo_ok();
    return refused();
}

kelo_result kelo_lock_store_ahead_of_save(int upload_db_fd, std::uint32_t wait_ms)
{
    if (plat.lock(upload_db_fd, PLAT_LOCK_SHARED, wait_ms)) return kelo_ok();
    return refused();
}

kelo_result kelo_lock_store_for_reading(int* lock_fd, std::uint32_t wait_ms)
{
    *lock_fd = -1;
    // The open's own answer says whether there is a DB file to read.
    int fd = kelo_open_upload_db(1);
    if (fd == KELO_FILE_MISSING) return kelo_ok();
    if (fd < 0) return kelo_fail(KELO_CANNOT_LOCK, KELO_FILE_DB); // the opener has said why
    if (!plat.lock(fd, PLAT_LOCK_SHARED, wait_ms)) {
        plat.close(fd);
        return refused();
    }
    *lock_fd = fd;
    return kelo_ok();
}

kelo_result kelo_lock_store_exclusive(int* lock_fd, std::uint32_t wait_ms)
{
    *lock_fd = -1;
    // Not the store's opener: it would give an empty DB file its header.
    // The open's own answer says whether there is a DB file.
    int fd = plat_open_retrying(upload_db_path, PLAT_READ_WRITE);
    if (fd < 0 && plat.last_missing()) return kelo_ok();
    fd = kelo_keep_if_ours(fd);
    if (fd < 0) {
        // Not a lock held elsewhere: the file itself was refused (a
        // directory, no write permission, another program's sharing).
        kelo_log_cannot_open(upload_db_path);
        return kelo_fail(KELO_CANNOT_LOCK, KELO_FILE_DB);
    }
    kelo_result r = kelo_lock_store_for_save(fd, wait_ms);
    if (!kelo_is_ok(r)) {
        plat.close(fd);
        return r;
    }
    *lock_fd = fd;
    return r;
}

void kelo_unlock_store(int fd)
{
    if (fd < 0) return;
    // Closing releases it too, but Windows may take its time over that.
    plat.unlock(fd);
    plat.close(fd);
}

int kelo_unlock_written_store(int fd)
{
    plat.unlock(fd);
    return kelo_close_written(fd, upload_db_path);
}
