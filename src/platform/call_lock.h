// The process-wide call lock. Each exported entry point holds it for its
// whole call, so that threads of one process take turns: the configuration,
// the scan cache and the last error text are the process's own, shared by
// all its threads. Not recursive: nothing inside a call takes it again.
#ifndef KELO_CALL_LOCK_H
#define KELO_CALL_LOCK_H

// Waits until no other thread is inside a call, then holds the lock and
// gives the call its budget of open retries (open_retry.h).
void plat_call_lock();

// Releases the lock taken by plat_call_lock on this thread.
void plat_call_unlock();

#endif
