// Fault injection for tests: wraps the OS implementation in `plat` so that a
// chosen call fails, or a write stops short, as a real system would.
#ifndef KELO_FAULT_H
#define KELO_FAULT_H

#include "platform/platform.h"

#include <cstdint>

enum fault_op {
    FAULT_OPEN,
    FAULT_SEEK,
    FAULT_WRITE,
    FAULT_READ,
    FAULT_TRUNCATE,
    FAULT_STREAM_OPEN,
    FAULT_OPEN_LOCAL,
    FAULT_LOCAL_TIME,   // the local file's last-write time cannot be queried
    FAULT_LOCAL_SIZE,   // the local file's size cannot be queried
    FAULT_STREAM_WRITE, // short_after as for FAULT_WRITE
    FAULT_STREAM_CLOSE, // the stream is closed all the same, as fclose does
    FAULT_RENAME,       // matched against the source path
    FAULT_PREAD,
    FAULT_PWRITE,
    FAULT_FACTS, // a descriptor's file facts cannot be queried
    FAULT_LOCK,
    FAULT_CLOSE,     // the descriptor is closed all the same, as close does
    FAULT_WILL_NEED, // the hint to read a file ahead is refused
    FAULT_SYNC,      // what was written stays written, but is not known to be on the disk
    FAULT_OP_COUNT
};

// Arms one fault: the nth call (1 = the next one) of op on a file whose path
// contains path_part (null: any file) fails. For FAULT_WRITE, FAULT_PWRITE,
// FAULT_STREAM_WRITE and FAULT_PREAD, short_after >= 0 makes that call move
// only its first short_after bytes and report them (a read then comes up
// short).
// The failed call's error text reads "injected fault".
void fault_arm(int op, int nth, const kelo_wide* path_part, std::int64_t short_after = -1);

// Makes every file whose path contains path_part look as if it ended at
// `end`: seeks to its end, position queries (a seek by 0 from the
// current position) and its file facts report `end` instead of the real
// position and size. Lets tests
// reach the edge of the position range without writing 2 GiB.
void fault_pretend_end(const kelo_wide* path_part, std::int64_t end);

// Makes the next `times` calls of op (FAULT_OPEN or FAULT_STREAM_OPEN) on a
// file whose path contains path_part fail as an open that another program
// refuses for a moment (plat.last_busy says 1 after them). Once any busy
// fault is set, pauses between tries are counted, not slept.
void fault_busy(int op, int times, const kelo_wide* path_part);

// The milliseconds of pauses counted since the last fault_reset, and the
// busy failures given.
std::uint32_t fault_slept_ms();
int fault_busy_given();

// With on, keeps the scan cache from ever answering, so that every lookup
// scans from the start, as the library does when the cache cannot vouch for
// a file: through the cache's seam (scan_cache_seam.h). Off again with
// fault_reset too.
void fault_hide_scan_cache(bool on);

// Removes every armed fault and restores the OS implementation.
void fault_reset();

#endif
