/*
 * Repeats the store's file access with bare system calls on records of zeros. The calls for pairs
 * lock one byte of the DB file, check its path, then do their reads and writes in a chain that
 * stops at the first failure, and unlock and close what they opened. A new pair's offsets come
 * from the file sizes, a known pair's from the caller. The store files must exist already, as the
 * calls for pairs do not create them.
 */
#include "io_floor.h"

#include "store/records.h"

#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Source of the writes and target of the reads; the contents are not looked at. A length passed to
// read_at or write_at must not exceed NAME_RECORD_SIZE.
unsigned char zero_record[NAME_RECORD_SIZE];
unsigned char sink[NAME_RECORD_SIZE];

// The library's lock byte, with the lock the library takes (OFD).
int lock_byte(int fd, short type)
{
    // The structure is cleared because an OFD lock is refused unless l_pid is 0. The call waits
    // for a conflicting lock to go; F_WRLCK needs a descriptor open for writing, F_RDLCK one open
    // for reading.
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(0x80000000LL);
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLKW, &fl) == 0;
}

int read_at(int fd, std::size_t n, std::int64_t ofs)
{
    return pread(fd, sink, n, ofs) == static_cast<ssize_t>(n);
}

int write_at(int fd, std::size_t n, std::int64_t ofs)
{
    return pwrite(fd, zero_record, n, ofs) == static_cast<ssize_t>(n);
}

// What a check of a name record uses: its head and its last word.
// The identity check after the lock: the file at the DB path is the one
// locked (a status of the path, not following a link).
int db_still_there(const floor_store* f)
{
    struct stat st;
    return lstat(f->db.c_str(), &st) == 0;
}

// Two short reads instead of the whole record: the start up to four bytes into the name, then the
// four bytes at NR_ID2.
int name_reads(int fd, std::int64_t ofs)
{
    return read_at(fd, NR_NAME + 4, ofs) && read_at(fd, 4, ofs + NR_ID2);
}

// The reads a known pair needs, through db_fd under its lock.
int known_reads(const floor_store* f, int db_fd, std::int64_t toc_ofs, std::int64_t db_ofs, std::int64_t name_ofs)
{
    int toc_fd = open(f->toc.c_str(), O_RDONLY);
    int names_fd = open(f->names.c_str(), O_RDONLY);
    int ok = toc_fd >= 0 && names_fd >= 0 && read_at(toc_fd, TOC_RECORD_SIZE, toc_ofs) &&
             read_at(db_fd, UPLOAD_RECORD_SIZE, db_ofs) && name_reads(names_fd, name_ofs) &&
             name_reads(names_fd, name_ofs + NAME_RECORD_SIZE);
    if (toc_fd >= 0) close(toc_fd);
    if (names_fd >= 0) close(names_fd);
    return ok;
}

} // namespace

int floor_save_new(const floor_store* f)
{
    int db_fd = open(f->db.c_str(), O_RDWR);
    int toc_fd = open(f->toc.c_str(), O_RDWR);
    int names_fd = open(f->names.c_str(), O_RDWR);
    struct stat db, toc, names;
    // The sizes are taken under the lock because they are the offsets of the new records: another
    // writer could otherwise move the ends in between. The second name record goes directly behind
    // the first, where known_reads expects it.
    int ok = db_fd >= 0 && toc_fd >= 0 && names_fd >= 0 && lock_byte(db_fd, F_WRLCK) && db_still_there(f) &&
             fstat(db_fd, &db) == 0 && fstat(toc_fd, &toc) == 0 && fstat(names_fd, &names) == 0 &&
             write_at(names_fd, NAME_RECORD_SIZE, names.st_size) &&
             write_at(names_fd, NAME_RECORD_SIZE, names.st_size + NAME_RECORD_SIZE) &&
             write_at(db_fd, UPLOAD_RECORD_SIZE, db.st_size) && write_at(toc_fd, TOC_RECORD_SIZE, toc.st_size);
    if (toc_fd >= 0) close(toc_fd);
    if (names_fd >= 0) close(names_fd);
    if (db_fd >= 0) {
        lock_byte(db_fd, F_UNLCK);
        close(db_fd);
    }
    return ok;
}

int floor_save_known(const floor_store* f, std::int64_t toc_ofs, std::int64_t db_ofs, std::int64_t name_ofs)
{
    int db_fd = open(f->db.c_str(), O_RDWR);
    if (db_fd < 0) return 0;
    int ok = lock_byte(db_fd, F_WRLCK) && db_still_there(f) && known_reads(f, db_fd, toc_ofs, db_ofs, name_ofs) &&
             write_at(db_fd, UPLOAD_RECORD_SIZE, db_ofs);
    lock_byte(db_fd, F_UNLCK);
    close(db_fd);
    return ok;
}

int floor_lookup_known(const floor_store* f, std::int64_t toc_ofs, std::int64_t db_ofs, std::int64_t name_ofs)
{
    int db_fd = open(f->db.c_str(), O_RDONLY);
    if (db_fd < 0) return 0;
    int ok = lock_byte(db_fd, F_RDLCK) && db_still_there(f) && known_reads(f, db_fd, toc_ofs, db_ofs, name_ofs);
    lock_byte(db_fd, F_UNLCK);
    close(db_fd);
    // Made after the unlock, so it does not lengthen the time the lock is held. Its result is
    // ignored, since the local file may be absent.
    struct stat st;
    stat(f->local.c_str(), &st);
    return ok;
}

std::int64_t floor_read_whole(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    std::vector<unsigned char> block(1 << 20);
    std::int64_t total = 0;
    ssize_t n;
    while ((n = read(fd, block.data(), block.size())) > 0) total += n;
    close(fd);
    // The last read tells the end of the file (0) from an error (-1). An empty file gives 0.
    return n < 0 ? -1 : total;
}

int floor_log_line(const std::string& path, const char* text, std::size_t n)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0) return 0;
    int ok = write(fd, text, n) == static_cast<ssize_t>(n);
    close(fd);
    return ok;
}
