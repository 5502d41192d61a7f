#include "store_lock.h"

#include "compact_files.h"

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

// Puts a committed compaction's files in place under the exclusive lock of
// the DB file at the path, unless another call has done so meanwhile.
// Returns 1 when none is committed any more.
int finish_compaction(std::uint32_t wait_ms)
{
    int fd = plat_open_retrying(upload_db_path, PLAT_READ_WRITE);
    if (fd < 0) return 0;
    int done = 0;
    if (plat.lock(fd, PLAT_LOCK_EXCLUSIVE, wait_ms)) {
        // Locked a DB file renamed over since: the path holds the new one.
        if (kelo_file_moved(fd, upload_db_path) || !kelo_compaction_committed() || kelo_compaction_put_in_place())
            done = 1;
        plat.unlock(fd);
    }
    plat.close(fd);
    return done;
}

// With the lock held through fd: ok when fd is the store's DB file and no
// compaction waits to be put in place; else KELO_MOVED, the lock let go
// (and a committed compaction finished first), or its failure (logged).
kelo_result check_held(int fd, std::uint32_t wait_ms)
{
    // The one test on every call's way.
    if (kelo_compaction_committed()) {
        plat.unlock(fd);
        if (!finish_compaction(wait_ms)) return refused();
        return kelo_fail(KELO_MOVED, KELO_FILE_DB);
    }
    if (!kelo_file_moved(fd, upload_db_path)) return kelo_ok();
    plat.unlock(fd);
    return kelo_fail(KELO_MOVED, KELO_FILE_DB);
}

} // namespace

kelo_result kelo_lock_store_for_save(int upload_db_fd, std::uint32_t wait_ms)
{
    if (!plat.lock(upload_db_fd, PLAT_LOCK_EXCLUSIVE, wait_ms)) return refused();
    return check_held(upload_db_fd, wait_ms);
}

kelo_result kelo_lock_store_ahead_of_save(int upload_db_fd, std::uint32_t wait_ms)
{
    if (plat.lock(upload_db_fd, PLAT_LOCK_SHARED, wait_ms)) return kelo_ok();
    return refused();
}

kelo_result kelo_lock_store_for_reading(int* lock_fd, std::uint32_t wait_ms)
{
    *lock_fd = -1;
    for (int tries = 0;; tries++) {
        // The open's own answer says whether there is a DB file to read.
        int fd = kelo_open_upload_db(1);
        if (fd == KELO_FILE_MISSING) return kelo_ok();
        if (fd < 0) return kelo_fail(KELO_CANNOT_LOCK, KELO_FILE_DB); // the opener has said why
        if (!plat.lock(fd, PLAT_LOCK_SHARED, wait_ms)) {
            plat.close(fd);
            return refused();
        }
        kelo_result held = check_held(fd, wait_ms);
        if (kelo_is_ok(held)) {
            *lock_fd = fd;
            return held;
        }
        plat.close(fd);
        if (held.code != KELO_MOVED) return held;
        if (tries + 1 == KELO_REOPEN_TRIES) return refused();
    }
}

kelo_result kelo_lock_store_exclusive(int* lock_fd, std::uint32_t wait_ms)
{
    *lock_fd = -1;
    for (int tries = 0;; tries++) {
        // Not the store's opener: it would give an empty DB file its header.
        // The open's own answer says whether there is a DB file.
        int fd = plat_open_retrying(upload_db_path, PLAT_READ_WRITE);
        if (fd < 0) {
            if (plat.last_missing()) return kelo_ok();
            // Not a lock held elsewhere: the file itself was refused (a
            // directory, no write permission, another program's sharing).
            kelo_log_cannot_open(upload_db_path);
            return kelo_fail(KELO_CANNOT_LOCK, KELO_FILE_DB);
        }
        kelo_result r = kelo_lock_store_for_save(fd, wait_ms);
        if (kelo_is_ok(r)) {
            *lock_fd = fd;
            return r;
        }
        plat.close(fd);
        if (r.code != KELO_MOVED) return r;
        if (tries + 1 == KELO_REOPEN_TRIES) return refused();
    }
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

kelo_result kelo_store_kept_moving()
{
    return refused();
}
