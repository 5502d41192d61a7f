// The whole-store lock. A save holds it exclusively from the moment its DB
// descriptor is open until it returns, and so does a dump; a lookup holds it
// shared.
// It lies on a byte of the DB file that no record can reach, so it never
// stands in the way of a read or write, and a process that dies drops it.
//
// A descriptor opened before the lock was taken may name a file that is no
// longer the store's: while the call waited, the DB file was renamed over
// (a backup put back with cp and mv, a sync tool, a compaction) or deleted.
// A lock on such a file guards nothing, and what is written through it is
// lost with it. So every lock below, once held, checks that the file it
// holds is still the one at upload_db_path; if not, it lets go, opens the
// path again and locks again, all within the one wait.
#ifndef KELO_STORE_LOCK_H
#define KELO_STORE_LOCK_H

#include "KELODesktopDB.h"
#include "result.h"
#include "store_fd.h"

#include <cstdint>

// Every lock below waits wait_ms at most for another holder (the callers'
// wait is KELO_LOCK_WAIT_MS of operations.h).

// 1 when fd, opened on the store file at path before the caller's lock was
// taken, still names the file at path: not renamed over, deleted or
// replaced since. 0 otherwise (or when that cannot be told): the caller
// opens the path again. Anything that opens a store file before it waits
// for the lock asks this once the lock is held.
int kelo_still_at_path(int fd, const kelo_wide* path);

// Takes the exclusive lock through db, the save's own descriptor of the DB
// file, open for writing; waits until every other holder is done. A
// descriptor of a file that is no longer at the path is closed and replaced
// by a new one (kelo_open_for_append's; none when that fails). Returns ok
// when held, else KELO_BUSY or KELO_CANNOT_OPEN (logged); the caller closes
// db either way (kelo_unlock_written_store when held).
kelo_result kelo_lock_store_for_save(kelo_store_fd* db, std::uint32_t wait_ms);

// The same with the shared lock, for a save's reads ahead of the exclusive
// lock; kelo_let_go_ahead_of_save lets it go again, keeping db open.
kelo_result kelo_lock_store_ahead_of_save(kelo_store_fd* db, std::uint32_t wait_ms);
void kelo_let_go_ahead_of_save(const kelo_store_fd* db);

// Takes the shared lock through a read-only descriptor of the DB file, which
// is returned through lock_fd for the reader's own reads. Without a DB file
// there is nothing to read and nothing is created to lock: lock_fd is -1
// and the result ok. Else KELO_CANNOT_LOCK or KELO_BUSY (logged).
kelo_result kelo_lock_store_for_reading(int* lock_fd, std::uint32_t wait_ms);

// Takes the exclusive lock for a call that must have the store to itself
// (the dump, which writes the one dump file of the directory, and the
// repair) through a descriptor of the DB file opened for writing (the lock
// needs one) and returned through lock_fd. It neither creates nor changes
// the DB file: without one, lock_fd is -1 and the result ok. Else
// KELO_CANNOT_LOCK or KELO_BUSY (logged).
kelo_result kelo_lock_store_exclusive(int* lock_fd, std::uint32_t wait_ms);

// Releases the lock held through fd and closes fd; nothing for -1.
void kelo_unlock_store(int fd);
// The same for db, the save's descriptor of the DB file, which it wrote
// through. Returns 1, or 0 when the close failed (logged).
int kelo_unlock_written_store(kelo_store_fd* db);

#endif
