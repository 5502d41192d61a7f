// The one door to the operating system. Everything above this layer reaches
// files, clock, text conversion and error texts only through `plat`.
//
// `plat` is a table of function pointers so that tests can swap single
// entries for fault-injecting ones (tests/support/fault.h); the build links
// exactly one OS implementation (posix.cpp or win32.cpp) that fills it. The
// call lock (call_lock.h) stays out of the table: tests swap entries, never
// the lock.
#ifndef KELO_PLATFORM_H
#define KELO_PLATFORM_H

#include "KELODesktopDB.h"

#include <cstddef>
#include <cstdint>

// Open modes for descriptors.
enum {
    PLAT_READ_ONLY = 0,         // read only; fails when the file is missing
    PLAT_WRITE_CREATE = 1,      // write only, created (read+write permission) when missing,
                                // neither truncated nor in append mode
    PLAT_READ_WRITE = 2,        // read and write; fails when the file is missing
    PLAT_READ_WRITE_CREATE = 3, // read and write, created as PLAT_WRITE_CREATE
    PLAT_CREATE_NEW = 4,        // write only, always a new file: fails when the name is taken,
                                // by a symbolic link too
    // Or'ed into a mode: the path may be a symbolic link, followed (the log).
    // Without it an open through one is refused; on Windows a symbolic link
    // or a mount point, while other reparse points (cloud placeholders,
    // deduplicated files) are ordinary files.
    PLAT_FOLLOW_LINK = 8
};

// Seek origins.
enum { PLAT_SEEK_SET = 0, PLAT_SEEK_CUR = 1, PLAT_SEEK_END = 2 };

// Lock kinds (whole-store lock on a byte range beyond any record).
enum { PLAT_LOCK_SHARED = 0, PLAT_LOCK_EXCLUSIVE = 1 };

// The one byte the whole-store lock covers. Windows locks are mandatory, so
// no record may reach it; older builds lock the same byte.
const std::int64_t PLAT_LOCK_BYTE = 0x80000000LL;

// Results of local_facts: done, or the step that failed.
enum {
    PLAT_LOCAL_DONE = 1,
    PLAT_LOCAL_NOT_OPENED = 0, // missing, not a regular file, or refused
    PLAT_LOCAL_NO_TIME = -1,   // the last-write time could not be read
    PLAT_LOCAL_NO_SIZE = -2    // the size could not be read (a time read stays delivered)
};

// What identifies a file's contents between two calls.
struct plat_file_facts {
    std::uint64_t volume; // device, or volume serial number
    std::uint64_t index;  // inode, or file index
    std::int64_t size;
    std::uint64_t write_time; // last write, as a file time
};

// A UTC calendar time.
struct plat_calendar {
    int year, month, day, hour, minute, second, millisecond;
};

struct plat_stream; // a buffered stream, opaque

struct plat_ops {
    // What joins a directory and a file name: "\\" on Windows, "/" on POSIX.
    kelo_wide separator;

    // Descriptors. Every store file is a descriptor; all allow other readers
    // and writers, and others who rename or delete the file meanwhile (on
    // Windows, delete sharing). -1 is failure. No open blocks: what is not a regular file
    // (a FIFO, a directory, a device) is refused.
    int (*exists)(const kelo_wide* path); // 1 when the path names anything
    // Renames a file or directory, replacing a file at `to` in one step, so
    // that a reader sees the old file or the new one, never neither.
    int (*rename)(const kelo_wide* from, const kelo_wide* to); // 1 done, 0 failed
    int (*open)(const kelo_wide* path, int mode);
    std::int64_t (*seek)(int fd, std::int64_t ofs, int whence); // new position, or -1
    // Reads up to n bytes, looping until n or end of file. Returns the count
    // read (short only at end of file), or -1 on error.
    std::int64_t (*read)(int fd, void* buf, std::size_t n);
    // Writes n bytes, looping on short writes. Returns the count written: n,
    // or less when the system failed (its error is then captured).
    std::int64_t (*write)(int fd, const void* buf, std::size_t n);
    int (*truncate)(int fd, std::int64_t size); // 1 done, 0 failed
    int (*close)(int fd);                       // 1 done, 0 failed
    int (*facts)(int fd, plat_file_facts* out); // 1 done, 0 failed
    // A local file's last-write time and size, each read when its pointer is
    // not null, whoever else has the file open and however they share it;
    // others are restricted in no way. The path must name a regular file.
    // Returns a PLAT_LOCAL_ result.
    int (*local_facts)(const kelo_wide* path, std::uint64_t* write_time, std::uint64_t* size);
    // Whole-store lock held through fd; released by unlock or close. While
    // another holder has it, retries for up to wait_ms milliseconds.
    int (*lock)(int fd, int kind, std::uint32_t wait_ms); // 1 held, 0 failed or still held by another
    int (*unlock)(int fd);                                // 1 done, 0 failed

    // Buffered streams. Modes "a" (text, append), "rb", "w+" (text). Others
    // may read any stream (a log viewer, a tail); nobody may write to one
    // open for writing.
    // "rb" and "w+" (store files, the dump) refuse a symbolic link as open
    // does, and "w+" a file with more than one hard link, before emptying
    // it. "a" (the log, which may be sent elsewhere) follows a link, but not
    // one another user planted: a symbolic link owned by neither this
    // process's user nor the directory's owner is refused, and so is a
    // regular file with more than one hard link that another user owns
    // (Windows: owner SIDs, the process's user or its default owner).
    // No open blocks: a stream read ("rb") must be a regular file, one written
    // a regular file or a character device (a log sent to /dev/null); anything
    // else, a FIFO among them, is refused.
    plat_stream* (*stream_open)(const kelo_wide* path, const kelo_wide* mode);
    // Text written to a text stream is UTF-8 with "\n" line ends; the stream
    // writes the platform's own line end.
    std::size_t (*stream_write)(plat_stream* s, const void* buf, std::size_t n);
    std::size_t (*stream_read)(plat_stream* s, void* buf, std::size_t n);
    int (*stream_seek)(plat_stream* s, std::int64_t ofs); // from the start; 1 done
    std::int64_t (*stream_tell)(plat_stream* s);          // -1 failed
    int (*stream_close)(plat_stream* s);                  // 1 done

    // Standard output and error, for messages that cannot go to the log.
    void (*stdout_write)(const char* utf8, std::size_t n);
    void (*stderr_write)(const char* utf8, std::size_t n);
    void (*stderr_flush)();

    // Zero-filled memory handed over to a client, who releases it: from the
    // process heap (HeapFree) on Windows, from malloc (free) elsewhere. Null
    // when there is none.
    void* (*client_alloc)(std::size_t n);

    // Clock and calendar.
    std::uint64_t (*now)(); // current UTC time as a file time, millisecond resolution
    int (*to_calendar)(std::uint64_t file_time, plat_calendar* out); // 1 done, 0 out of range

    // UTF-16 to UTF-8 into out (cap bytes, terminator included); an unpaired
    // surrogate becomes U+FFFD. Returns the bytes written without the
    // terminator, or -1 when the text does not fit.
    int (*to_utf8)(const kelo_wide* text, char* out, std::size_t cap);

    // The text of the last error a plat function failed with, captured when
    // it failed, in the user's language, without trailing line end. Heap
    // memory released with release_error_text; null when there is none.
    kelo_wide* (*last_error_text)();
    void (*release_error_text)(kelo_wide* text);

    // Positioned reads and writes: n bytes at ofs, looping as read and write
    // do, with the same results. They leave the descriptor's position
    // undefined (Windows moves it, POSIX does not).
    std::int64_t (*pread)(int fd, void* buf, std::size_t n, std::int64_t ofs);
    std::int64_t (*pwrite)(int fd, const void* buf, std::size_t n, std::int64_t ofs);
    // 1 when the last failed open failed because the path names nothing,
    // so that an open can stand in for an existence test.
    int (*last_missing)();
    // Asks the system to bring the whole file into its cache in the
    // background, for calls about to read it here and there. A hint: 1 when
    // taken (or there is no such hint, as on Windows), 0 when refused.
    int (*will_need)(int fd);

    // Flushes what was written through fd to the disk (fsync,
    // FlushFileBuffers). 1 done, 0 failed.
    int (*sync)(int fd);
    // Flushes a directory's entries, so that a rename in it lasts (a no-op
    // on Windows, whose file system journals the rename). 1 done, 0 failed.
    int (*sync_dir)(const kelo_wide* dir);
    // 1 when the last failed open was refused for a moment: another program
    // holds the file in a way that excludes us (on Windows a sharing or lock
    // violation, or access denied). Never on POSIX, which has no share modes.
    int (*last_busy)();
    void (*sleep_ms)(std::uint32_t ms);
    // 1 when path names, not through a symbolic link, the very file open on
    // fd: the same device and inode on POSIX; on Windows the same file
    // index on the path's volume, and where the volume has no stable index
    // (FAT, exFAT, some network shares) the same size and last-write time
    // too. 0 when it names another file (one renamed over it), nothing, or
    // cannot be asked.
    int (*same_file)(int fd, const kelo_wide* path);

    // 1 when the open file has one name (st_nlink, NumberOfLinks); 0 when it
    // has more, the last error then saying so, or when that cannot be read.
    int (*one_link)(int fd);
    // Gives the file open as to_fd the permission bits of the one open as
    // from_fd, so that a copy is never readable by more users than its
    // original (fchmod). 1 done, 0 failed. Windows: 1, nothing done (a new
    // file takes its folder's inherited permissions).
    int (*same_permissions)(int from_fd, int to_fd);
};

// The implementation in force.
extern plat_ops plat;

// The OS implementation that `plat` starts as; tests restore from it.
extern const plat_ops plat_os;

#endif
