// The whole-store lock. A save holds it exclusively from the moment its DB
// descriptor is open until it returns, and so does a dump; a lookup holds it
// shared.
// It lies on a byte of the DB file that no record can reach, so it never
// stands in the way of a read or write, and a process that dies drops it.
#ifndef KELO_STORE_LOCK_H
#define KELO_STORE_LOCK_H

#include <cstdint>

// How long a call waits for another holder of the lock before it fails: a
// holder that is stopped (a debugger, a hung network path) must not stop
// every other client with it.
const std::uint32_t KELO_LOCK_WAIT_MS = 30000;

// Test only: the wait for every later lock, in milliseconds.
void kelo_set_lock_wait(std::uint32_t wait_ms);

// Takes the exclusive lock through upload_db_fd, the save's own descriptor
// of the DB file, open for writing; waits until every other holder is done.
// Returns 1 when held, 0 when it could not be taken (logged).
int kelo_lock_store_for_save(int upload_db_fd);

// Takes the shared lock through a read-only descriptor of the DB file, which
// is returned through lock_fd for the reader's own reads. Without a DB file there is nothing to read
// and nothing is created to lock: lock_fd is -1 and the reader goes on.
// Returns 1 when the reader may go on, 0 when the lock failed (logged).
int kelo_lock_store_for_reading(int* lock_fd);

// Takes the exclusive lock for a dump, which writes the one dump file of the
// directory, or a repair, through a descriptor of the DB file opened for
// writing (the lock needs one) and returned through lock_fd. Neither creates nor changes the DB
// file: without one, lock_fd is -1 and the dump goes on as a reader does.
// Returns 1 when the dump may go on, 0 when the lock failed (logged).
int kelo_lock_store_for_dump(int* lock_fd);

// 1 when the last attempt of this process to take the lock was refused:
// another process held it too long, or the system refused it.
int kelo_store_lock_refused();

// Releases the lock held through fd and closes fd; nothing for -1.
void kelo_unlock_store(int fd);
// The same for fd, the save's descriptor of the DB file, which it wrote
// through. Returns 1, or 0 when the close failed (logged).
int kelo_unlock_written_store(int fd);

#endif
