// The whole-store lock. A save holds it exclusively from the moment its DB
// descriptor is open until it returns, and so does a dump; a lookup holds it
// shared.
// It lies on a byte of the DB file that no record can reach, so it never
// stands in the way of a read or write, and a process that dies drops it.
#ifndef KELO_STORE_LOCK_H
#define KELO_STORE_LOCK_H

#include "result.h"

#include <cstdint>

// Every lock below waits wait_ms at most for another holder (the callers'
// wait is KELO_LOCK_WAIT_MS of operations.h).

// Takes the exclusive lock through upload_db_fd, the save's own descriptor
// of the DB file, open for writing; waits until every other holder is done.
// Returns ok when held, else KELO_BUSY (logged), or KELO_MOVED, not held:
// the file is no longer the store's DB file (a compaction or a restore put
// another at its path), and the caller opens the path again. Every lock
// below that opens its own descriptor does that itself.
kelo_result kelo_lock_store_for_save(int upload_db_fd, std::uint32_t wait_ms);

// Takes the shared lock through upload_db_fd, the save's own descriptor, for
// its reads ahead of the exclusive lock; plat.unlock lets it go again.
// Returns ok when held, else KELO_BUSY (logged).
kelo_result kelo_lock_store_ahead_of_save(int upload_db_fd, std::uint32_t wait_ms);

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

// How often a call opens the DB file again after finding the one it locked
// replaced: each time a compaction or a restore put a new one there. After
// the last, kelo_store_kept_moving gives up: KELO_BUSY (logged).
const int KELO_REOPEN_TRIES = 8;
kelo_result kelo_store_kept_moving();

// Releases the lock held through fd and closes fd; nothing for -1.
void kelo_unlock_store(int fd);
// The same for fd, the save's descriptor of the DB file, which it wrote
// through. Returns 1, or 0 when the close failed (logged).
int kelo_unlock_written_store(int fd);

#endif
