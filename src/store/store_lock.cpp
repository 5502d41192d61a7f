#include "store_lock.h"

#include "compact_files.h"

#include "boundary/config.h"
#include "log/log.h"
#include "platform/open_retry.h"
#include "platform/platform.h"
#include "store.h"

namespace {

// How a call opens the DB file, first and again after it was replaced.
enum { OPEN_FOR_SAVE, OPEN_FOR_READING, OPEN_EXCLUSIVE };

// A file replaced over and over cannot hold a call for ever, even where the
// clock does not move.
const int MAX_REOPENS = 100;

kelo_result refused()
{
    kelo_write_db_log(0, KELO_W("ERROR: Cannot lock %s\n"), upload_db_path);
    return kelo_fail(KELO_BUSY, KELO_FILE_DB);
}

// Opens the DB file as the call's kind does into *fd: -1 with ok when a
// reader finds none.
kelo_result open_db(int how, int* fd)
{
    if (how == OPEN_FOR_SAVE) {
        *fd = kelo_open_for_append(upload_db_path);
        return *fd >= 0 ? kelo_ok() : kelo_fail(KELO_CANNOT_OPEN, KELO_FILE_DB); // the opener has said why
    }
    if (how == OPEN_FOR_READING) {
        // The open's own answer says whether there is a DB file to read.
        *fd = kelo_open_upload_db(1);
        if (*fd == KELO_FILE_MISSING) *fd = -1;
        if (*fd == KELO_OPEN_FAILED) {
            *fd = -1;
            return kelo_fail(KELO_CANNOT_LOCK, KELO_FILE_DB); // the opener has said why
        }
        return kelo_ok();
    }
    // Not the store's opener: it would give an empty DB file its header.
    *fd = plat_open_retrying(upload_db_path, PLAT_READ_WRITE);
    if (*fd < 0 && plat.last_missing()) return kelo_ok();
    *fd = kelo_keep_if_ours(*fd);
    if (*fd >= 0) return kelo_ok();
    // Not a lock held elsewhere: the file itself was refused (a directory,
    // no write permission, another program's sharing).
    kelo_log_cannot_open(upload_db_path);
    return kelo_fail(KELO_CANNOT_LOCK, KELO_FILE_DB);
}

// Milliseconds of wait_ms left since start (a file time).
std::uint32_t wait_left(std::uint64_t start, std::uint32_t wait_ms)
{
    std::uint64_t now = plat.now();
    std::uint64_t spent = now > start ? (now - start) / 10000 : 0;
    return spent >= wait_ms ? 0 : wait_ms - static_cast<std::uint32_t>(spent);
}

// Puts a committed compaction's files in place under the exclusive lock of
// the DB file at the path, unless another call has done so meanwhile.
// Returns 1 when none is committed any more.
int finish_compaction(std::uint32_t wait_ms)
{
    int fd = kelo_keep_if_ours(plat_open_retrying(upload_db_path, PLAT_READ_WRITE));
    if (fd < 0) return 0;
    int done = 0;
    if (plat.lock(fd, PLAT_LOCK_EXCLUSIVE, wait_ms)) {
        // Locked a DB file renamed over since: the path holds the new one.
        if (!kelo_still_at_path(fd, upload_db_path) || !kelo_compaction_committed() || kelo_compaction_put_in_place())
            done = 1;
        plat.unlock(fd);
    }
    plat.close(fd);
    return done;
}

// Locks through *fd (-1: nothing to lock) and makes sure that the file
// locked is the one at the path, opening it again as `how` says while it is
// not. On failure *fd is what the caller closes (-1: nothing).
kelo_result lock_db_at_path(int* fd, int kind, int how, std::uint32_t wait_ms)
{
    std::uint64_t start = plat.now();
    for (int reopens = 0;; reopens++) {
        if (*fd < 0) return kelo_ok();
        std::uint32_t left = wait_left(start, wait_ms);
        if (!plat.lock(*fd, kind, left)) return refused();
        int at_path = kelo_still_at_path(*fd, upload_db_path);
        // The one test on every call's way: a compaction committed and
        // stopped before its files were all in place is finished first.
        if (at_path && !kelo_compaction_committed()) return kelo_ok();
        // Nothing was written through it; whoever replaced it has the store.
        plat.unlock(*fd);
        if (at_path && !finish_compaction(wait_left(start, wait_ms))) return refused();
        plat.close(*fd);
        *fd = -1;
        if (reopens == MAX_REOPENS || (reopens > 0 && wait_left(start, wait_ms) == 0)) return refused();
        kelo_result opened = open_db(how, fd);
        if (!kelo_is_ok(opened)) return opened;
    }
}

} // namespace

int kelo_still_at_path(int fd, const kelo_wide* path)
{
    return plat.same_file(fd, path);
}

kelo_result kelo_lock_store_for_save(kelo_store_fd* db, std::uint32_t wait_ms)
{
    return lock_db_at_path(&db->fd, PLAT_LOCK_EXCLUSIVE, OPEN_FOR_SAVE, wait_ms);
}

kelo_result kelo_lock_store_ahead_of_save(kelo_store_fd* db, std::uint32_t wait_ms)
{
    return lock_db_at_path(&db->fd, PLAT_LOCK_SHARED, OPEN_FOR_SAVE, wait_ms);
}

void kelo_let_go_ahead_of_save(const kelo_store_fd* db)
{
    plat.unlock(db->fd);
}

kelo_result kelo_lock_store_for_reading(int* lock_fd, std::uint32_t wait_ms)
{
    kelo_result r = open_db(OPEN_FOR_READING, lock_fd);
    if (kelo_is_ok(r)) r = lock_db_at_path(lock_fd, PLAT_LOCK_SHARED, OPEN_FOR_READING, wait_ms);
    if (!kelo_is_ok(r) && *lock_fd >= 0) {
        plat.close(*lock_fd);
        *lock_fd = -1;
    }
    return r;
}

kelo_result kelo_lock_store_exclusive(int* lock_fd, std::uint32_t wait_ms)
{
    kelo_result r = open_db(OPEN_EXCLUSIVE, lock_fd);
    if (kelo_is_ok(r)) r = lock_db_at_path(lock_fd, PLAT_LOCK_EXCLUSIVE, OPEN_EXCLUSIVE, wait_ms);
    if (!kelo_is_ok(r) && *lock_fd >= 0) {
        plat.close(*lock_fd);
        *lock_fd = -1;
    }
    return r;
}

void kelo_unlock_store(int fd)
{
    if (fd < 0) return;
    // Closing releases it too, but Windows may take its time over that.
    plat.unlock(fd);
    plat.close(fd);
}

int kelo_unlock_written_store(kelo_store_fd* db)
{
    plat.unlock(db->fd);
    return kelo_store_fd_close(db);
}
