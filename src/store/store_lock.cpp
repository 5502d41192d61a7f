#include "store_lock.h"

#include "boundary/config.h"
#include "log/log.h"
#include "platform/open_retry.h"
#include "platform/platform.h"
#include "store.h"

namespace {

const kelo_wide* const cannot_lock = KELO_W("ERROR: Cannot lock %s\n");

// Whether the last attempt to take the lock was refused (another process
// held it too long, or the system said no).
int last_lock_refused = 0;

std::uint32_t lock_wait_ms = KELO_LOCK_WAIT_MS;

} // namespace

int kelo_store_lock_refused()
{
    return last_lock_refused;
}

void kelo_set_lock_wait(std::uint32_t wait_ms)
{
    lock_wait_ms = wait_ms;
}

int kelo_lock_store_for_save(int upload_db_fd)
{
    last_lock_refused = 0;
    if (plat.lock(upload_db_fd, PLAT_LOCK_EXCLUSIVE, lock_wait_ms)) return 1;
    last_lock_refused = 1;
    kelo_write_db_log(0, cannot_lock, upload_db_path);
    return 0;
}

int kelo_lock_store_for_reading(int* lock_fd)
{
    *lock_fd = -1;
    last_lock_refused = 0;
    // The open's own answer says whether there is a DB file to read.
    int fd = kelo_open_upload_db(1);
    if (fd == KELO_FILE_MISSING) return 1;
    if (fd < 0) return 0; // the opener has said why
    if (!plat.lock(fd, PLAT_LOCK_SHARED, lock_wait_ms)) {
        last_lock_refused = 1;
        kelo_write_db_log(0, cannot_lock, upload_db_path);
        plat.close(fd);
        return 0;
    }
    *lock_fd = fd;
    return 1;
}

int kelo_lock_store_for_dump(int* lock_fd)
{
    *lock_fd = -1;
    last_lock_refused = 0;
    // Not the store's opener: it would give an empty DB file its header.
    // The open's own answer says whether there is a DB file.
    int fd = plat_open_retrying(upload_db_path, PLAT_READ_WRITE);
    if (fd < 0) {
        if (plat.last_missing()) return 1;
        // Not a lock held elsewhere: the file itself was refused (a
        // directory, no write permission, another program's sharing).
        kelo_log_cannot_open(upload_db_path);
        return 0;
    }
    if (!kelo_lock_store_for_save(fd)) {
        plat.close(fd);
        return 0;
    }
    *lock_fd = fd;
    return 1;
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
