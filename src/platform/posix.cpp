// POSIX implementation of the platform layer.
#include "platform.h"
#include "std_streams.h"
#include "utf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int last_errno = 0; // captured where a call failed

// The file status the last few opens took (each checks what its path
// names), kept for the descriptors' questions: until this process writes
// anything or does anything to that descriptor, a second fstat would only
// say the same. A call holds at most four store and local files open, and
// opens and closes them on the thread that makes it: each thread keeps its
// own, so that no thread ever sees another's descriptors here.
struct opened_status {
    int fd;              // -1: none
    bool fresh;          // false: only st_dev and st_ino still hold (the file may have changed meanwhile)
    unsigned generation; // status_generation when st was taken
    struct stat st;
};
thread_local opened_status opened[4] = {{-1, false, 0, {}}, {-1, false, 0, {}}, {-1, false, 0, {}}, {-1, false, 0, {}}};
thread_local int next_opened = 0;
// Moves on at every write and every lock: a status taken since answers for
// every descriptor of the same file.
thread_local unsigned status_generation = 0;

void remember_opened(int fd, const struct stat& st)
{
    opened_status* o = nullptr;
    for (opened_status& e : opened)
        if (e.fd == fd) o = &e;
    if (!o) {
        o = &opened[next_opened];
        next_opened = (next_opened + 1) % 4;
    }
    o->fd = fd;
    o->fresh = true;
    o->generation = status_generation;
    o->st = st;
}

void forget_opened(int fd)
{
    for (opened_status& o : opened)
        if (o.fd == fd) o.fd = -1;
}

// Others may have changed any file while this process waited (for a lock):
// a descriptor's file stays the same file, its size and times do not.
void forget_facts_opened(int fd)
{
    status_generation++;
    for (opened_status& o : opened)
        if (o.fd == fd) o.fresh = false;
}

// After a write through any descriptor: another one may name the same file.
void forget_all_opened()
{
    status_generation++;
    for (opened_status& o : opened) o.fresh = false;
}

int status_of(int fd, struct stat* st)
{
    if (fd < 0) return fstat(fd, st);
    const opened_status* own = nullptr;
    for (const opened_status& o : opened)
        if (o.fd == fd) own = &o;
    if (own && own->fresh) {
        *st = own->st;
        return 0;
    }
    // The same file's status taken through another descriptor since the
    // last write or lock: one status answers for every descriptor of a file.
    if (own)
        for (const opened_status& o : opened)
            if (o.fd >= 0 && o.fresh && o.generation == status_generation && o.st.st_dev == own->st.st_dev &&
                o.st.st_ino == own->st.st_ino) {
                *st = o.st;
                return 0;
            }
    if (fstat(fd, st) != 0) return -1;
    remember_opened(fd, *st);
    return 0;
}

// The device and inode of fd's file.
int identity_of(int fd, struct stat* st)
{
    for (const opened_status& o : opened)
        if (fd >= 0 && o.fd == fd) {
            *st = o.st;
            return 0;
        }
    return fstat(fd, st);
}

int fail()
{
    last_errno = errno;
    return 0;
}

int p_exists(const kelo_wide* path)
{
    struct stat st;
    return stat(kelo_utf8(path).c_str(), &st) == 0 ? 1 : 0;
}

// What a descriptor may name. Store and local files must be regular files;
// the log and the dump may also go to a character device such as /dev/null.
enum { ONLY_REGULAR, REGULAR_OR_CHAR };

int p_to_utf8(const kelo_wide* text, char* out, std::size_t cap);

// Room for a path in the system's encoding: store paths fit the stack, a
// longer one is converted on the heap.
struct system_path_buf {
    char small[512];
    std::string big;
};

// path in the system's encoding, held by buf.
const char* system_path(const kelo_wide* path, system_path_buf* buf)
{
    if (p_to_utf8(path, buf->small, sizeof buf->small) >= 0) return buf->small;
    buf->big = kelo_utf8(path);
    return buf->big.c_str();
}

// Opens without blocking, so that a FIFO with no writer (or no reader)
// cannot hold the call, then refuses what the caller may not read or write.
// Returns the descriptor (a device in blocking mode again; O_NONBLOCK does
// nothing to a regular file), or -1 with the error captured.
int open_checked(const kelo_wide* path, int flags, int kinds)
{
    system_path_buf buf;
    const char* p = system_path(path, &buf);
    int fd;
    do fd = ::open(p, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail() - 1;
    struct stat st;
    int e = 0;
    if (fstat(fd, &st) != 0)
        e = errno;
    else if (S_ISDIR(st.st_mode))
        e = EISDIR;
    else if (!S_ISREG(st.st_mode) && !(kinds == REGULAR_OR_CHAR && S_ISCHR(st.st_mode)))
        e = ENXIO; // what the system says of a FIFO it cannot open at once
    // Reads and writes of a regular file never wait on O_NONBLOCK's account:
    // only a device gets its blocking mode back, saving two calls per open.
    if (!e && !S_ISREG(st.st_mode)) {
        int fl = fcntl(fd, F_GETFL);
        if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) e = errno;
    }
    if (e) {
        ::close(fd);
        errno = e;
        return fail() - 1;
    }
    forget_opened(fd);
    remember_opened(fd, st);
    return fd;
}

int p_rename(const kelo_wide* from, const kelo_wide* to)
{
    return ::rename(kelo_utf8(from).c_str(), kelo_utf8(to).c_str()) == 0 ? 1 : fail();
}

int p_sync(int fd)
{
    int r;
    do r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 1 : fail();
}

int p_sync_dir(const kelo_wide* dir)
{
    int fd = ::open(kelo_utf8(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail();
    int done = p_sync(fd);
    ::close(fd);
    return done;
}

int p_open(const kelo_wide* path, int mode)
{
    int base = mode & ~PLAT_FOLLOW_LINK;
    int flags = base == PLAT_READ_ONLY           ? O_RDONLY
                : base == PLAT_READ_WRITE        ? O_RDWR
                : base == PLAT_READ_WRITE_CREATE ? (O_RDWR | O_CREAT)
                : base == PLAT_CREATE_NEW        ? (O_WRONLY | O_CREAT | O_EXCL)
                                                 : (O_WRONLY | O_CREAT);
    // O_NOFOLLOW refuses a link only as the last part of the path: the
    // directory the client named may itself be one.
    if (!(mode & PLAT_FOLLOW_LINK)) flags |= O_NOFOLLOW;
    return open_checked(path, flags, ONLY_REGULAR);
}

std::int64_t p_seek(int fd, std::int64_t ofs, int whence)
{
    int w = whence == PLAT_SEEK_SET ? SEEK_SET : whence == PLAT_SEEK_CUR ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd, static_cast<off_t>(ofs), w);
    if (r < 0) {
        fail();
        return -1;
    }
    return r;
}

// Reads up to n bytes, at ofs, or at the descriptor's position when ofs is
// negative, looping on short reads and EINTR until n or end of file.
std::int64_t read_fully(int fd, void* buf, std::size_t n, std::int64_t ofs)
{
    std::size_t done = 0;
    while (done < n) {
        char* at = static_cast<char*>(buf) + done;
        ssize_t r = ofs < 0 ? ::read(fd, at, n - done) : ::pread(fd, at, n - done, static_cast<off_t>(ofs) + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            fail();
            return -1;
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(done);
}

// Writes n bytes, at ofs, or at the descriptor's position when ofs is
// negative, looping on short writes and EINTR. A write that makes no progress
// is a full disk. Returns the count written.
std::int64_t write_fully(int fd, const void* buf, std::size_t n, std::int64_t ofs)
{
    forget_all_opened();
    std::size_t done = 0;
    while (done < n) {
        const char* at = static_cast<const char*>(buf) + done;
        ssize_t r = ofs < 0 ? ::write(fd, at, n - done) : ::pwrite(fd, at, n - done, static_cast<off_t>(ofs) + done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = ENOSPC; // no progress: the disk is full
            fail();
            break;
        }
        done += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t p_read(int fd, void* buf, std::size_t n)
{
    return read_fully(fd, buf, n, -1);
}

std::int64_t p_write(int fd, const void* buf, std::size_t n)
{
    return write_fully(fd, buf, n, -1);
}

std::int64_t p_pread(int fd, void* buf, std::size_t n, std::int64_t ofs)
{
    if (ofs < 0) {
        errno = EINVAL;
        fail();
        return -1;
    }
    return read_fully(fd, buf, n, ofs);
}

std::int64_t p_pwrite(int fd, const void* buf, std::size_t n, std::int64_t ofs)
{
    if (ofs < 0) {
        forget_all_opened();
        errno = EINVAL;
        fail();
        return 0;
    }
    return write_fully(fd, buf, n, ofs);
}

int p_will_need(int fd)
{
    return posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED) == 0 ? 1 : fail();
}

int p_last_missing()
{
    return last_errno == ENOENT || last_errno == ENOTDIR;
}

int p_last_busy()
{
    return 0;
}

void p_sleep_ms(std::uint32_t ms)
{
    timespec t = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) < 0 && errno == EINTR) {}
}

int p_truncate(int fd, std::int64_t size)
{
    forget_all_opened();
    int r;
    do r = ::ftruncate(fd, static_cast<off_t>(size));
    while (r < 0 && errno == EINTR);
    return r == 0 ? 1 : fail();
}

int p_close(int fd)
{
    forget_opened(fd);
    return ::close(fd) == 0 ? 1 : fail();
}

std::uint64_t to_file_time(const struct timespec& ts)
{
    // Seconds from 1601-01-01 to 1970-01-01.
    const std::int64_t epoch_diff = 11644473600LL;
    // The largest file time Windows converts; a file system may hold later
    // times (tmpfs takes 10^12 s), which would overflow the sum below.
    const std::uint64_t latest = 0x7FFFFFFFFFFFFFFFULL;
    const std::int64_t latest_secs = static_cast<std::int64_t>(latest / 10000000ULL) - epoch_diff;
    std::int64_t secs = static_cast<std::int64_t>(ts.tv_sec);
    if (secs < -epoch_diff) return 0;
    if (secs >= latest_secs) return latest;
    return static_cast<std::uint64_t>(secs + epoch_diff) * 10000000ULL + static_cast<std::uint64_t>(ts.tv_nsec / 100);
}

int p_facts(int fd, plat_file_facts* out)
{
    struct stat st;
    if (status_of(fd, &st) != 0) return fail();
    out->volume = static_cast<std::uint64_t>(st.st_dev);
    out->index = static_cast<std::uint64_t>(st.st_ino);
    out->size = static_cast<std::int64_t>(st.st_size);
    out->write_time = to_file_time(st.st_mtim);
    return 1;
}

int p_local_facts(const kelo_wide* path, std::uint64_t* write_time, std::uint64_t* size)
{
    // One status of the path answers both; a status does not open, so that
    // nothing here can block on what the path names.
    system_path_buf buf;
    const char* p = system_path(path, &buf);
    struct stat st;
    if (::stat(p, &st) != 0) return fail() + PLAT_LOCAL_NOT_OPENED;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        return fail() + PLAT_LOCAL_NOT_OPENED;
    }
    if (write_time) *write_time = to_file_time(st.st_mtim);
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    return PLAT_LOCAL_DONE;
}

std::int64_t monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int p_lock(int fd, int kind, std::uint32_t wait_ms)
{
    forget_facts_opened(fd);
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = kind == PLAT_LOCK_EXCLUSIVE ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(PLAT_LOCK_BYTE);
    fl.l_len = 1;
    // Attempts that do not block, so that a holder that never lets go (a
    // stopped process, a hung network path) cannot hold us for ever.
    const std::int64_t start = monotonic_ms();
    long pause_ms = 1;
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 1;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) return fail();
        int busy = errno;
        std::int64_t waited = monotonic_ms() - start;
        if (waited >= static_cast<std::int64_t>(wait_ms)) {
            errno = busy;
            return fail();
        }
        long left = static_cast<long>(static_cast<std::int64_t>(wait_ms) - waited);
        struct timespec pause = {0, (pause_ms < left ? pause_ms : left) * 1000000L};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
        if (pause_ms < 20) pause_ms *= 2;
    }
}

int p_unlock(int fd)
{
    forget_opened(fd);
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(PLAT_LOCK_BYTE);
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 1 : fail();
}

// The owner of the directory that holds path, or -1 when it cannot be read.
uid_t directory_owner(const std::string& path)
{
    std::string::size_type slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return stat(dir.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

int refuse(int fd, int e)
{
    forget_opened(fd);
    ::close(fd);
    errno = e;
    return fail() - 1;
}

// A log file with more than one hard link is written only when this
// process's user owns it.
int owned_log(int fd)
{
    struct stat st;
    if (status_of(fd, &st) != 0) return refuse(fd, errno);
    if (S_ISREG(st.st_mode) && st.st_nlink > 1 && st.st_uid != geteuid()) return refuse(fd, EACCES);
    return fd;
}

// The log, appended to. It may be a link, so that it can be sent elsewhere,
// but not one that another user who can write the directory planted (the
// rule of protected symbolic links): a symbolic link is followed only when
// this process's user or the directory's owner owns it, and a regular file
// with more than one hard link only when this process's user owns it.
int open_log(const kelo_wide* path)
{
    // Most logs are plain files: an open that refuses a link settles it in
    // one call, and only a link costs the look at its owner.
    int plain = open_checked(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, REGULAR_OR_CHAR);
    if (plain >= 0) return owned_log(plain);
    if (last_errno != ELOOP) return -1;
    const std::string p = kelo_utf8(path);
    struct stat link;
    const bool is_link = lstat(p.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (is_link && link.st_uid != geteuid() && link.st_uid != directory_owner(p)) {
        errno = EACCES;
        return fail() - 1;
    }
    // A link planted after the look above is refused, not followed.
    int fd = open_checked(path, O_WRONLY | O_CREAT | O_APPEND | (is_link ? 0 : O_NOFOLLOW), REGULAR_OR_CHAR);
    if (fd < 0) return -1;
    struct stat again;
    if (is_link && (lstat(p.c_str(), &again) != 0 || !S_ISLNK(again.st_mode) || again.st_ino != link.st_ino ||
                    again.st_dev != link.st_dev || again.st_uid != link.st_uid))
        return refuse(fd, EACCES);
    return owned_log(fd);
}

// The dump, emptied: never through a link into another file, symbolic or
// hard, so it is emptied only after the look at what it names.
int open_dump(const kelo_wide* path, int flags)
{
    int fd = open_checked(path, flags | O_CREAT | O_NOFOLLOW, REGULAR_OR_CHAR);
    if (fd < 0) return -1;
    struct stat st;
    if (status_of(fd, &st) != 0) return refuse(fd, errno);
    if (!S_ISREG(st.st_mode)) return fd;
    if (st.st_nlink > 1) return refuse(fd, EMLINK);
    if (::ftruncate(fd, 0) != 0) return refuse(fd, errno);
    return fd;
}

// A stream is the C library's, or for appending a bare descriptor: a log
// line is then one write, with none of the C library's reads, seeks and
// status calls.
struct posix_stream {
    std::FILE* f; // null: an append stream, written through fd
    int fd;
};

plat_stream* p_stream_open(const kelo_wide* path, const kelo_wide* mode)
{
    char m[8] = {0};
    for (int i = 0; mode && mode[i] && i < 7; i++) m[i] = static_cast<char>(mode[i]);
    if (m[0] != 'a' && m[0] != 'w' && m[0] != 'r') {
        errno = EINVAL;
        fail();
        return nullptr;
    }
    posix_stream* s = new (std::nothrow) posix_stream{nullptr, -1};
    if (!s) {
        errno = ENOMEM;
        fail();
        return nullptr;
    }
    if (m[0] == 'a')
        s->fd = open_log(path);
    else if (m[0] == 'w')
        s->fd = open_dump(path, std::strchr(m, '+') ? O_RDWR : O_WRONLY);
    else // streams read only store files
        s->fd = open_checked(path, (std::strchr(m, '+') ? O_RDWR : O_RDONLY) | O_NOFOLLOW, ONLY_REGULAR);
    if (s->fd < 0) {
        delete s;
        return nullptr;
    }
    forget_opened(s->fd); // a stream's descriptor closes where this layer cannot see it
    if (m[0] == 'a') return reinterpret_cast<plat_stream*>(s);
    s->f = fdopen(s->fd, m);
    if (!s->f) {
        fail();
        ::close(s->fd);
        delete s;
        return nullptr;
    }
    return reinterpret_cast<plat_stream*>(s);
}

posix_stream* stream_of(plat_stream* s)
{
    return reinterpret_cast<posix_stream*>(s);
}

std::size_t p_stream_write(plat_stream* s, const void* buf, std::size_t n)
{
    posix_stream* ps = stream_of(s);
    if (!ps->f) return static_cast<std::size_t>(write_fully(ps->fd, buf, n, -1));
    std::size_t r = std::fwrite(buf, 1, n, ps->f);
    if (r < n) fail();
    return r;
}

std::size_t p_stream_read(plat_stream* s, void* buf, std::size_t n)
{
    posix_stream* ps = stream_of(s);
    if (!ps->f) {
        std::int64_t r = read_fully(ps->fd, buf, n, -1);
        return r < 0 ? 0 : static_cast<std::size_t>(r);
    }
    return std::fread(buf, 1, n, ps->f);
}

int p_stream_seek(plat_stream* s, std::int64_t ofs)
{
    posix_stream* ps = stream_of(s);
    if (!ps->f) return ::lseek(ps->fd, static_cast<off_t>(ofs), SEEK_SET) >= 0 ? 1 : fail();
    return fseeko(ps->f, static_cast<off_t>(ofs), SEEK_SET) == 0 ? 1 : fail();
}

std::int64_t p_stream_tell(plat_stream* s)
{
    posix_stream* ps = stream_of(s);
    off_t r = ps->f ? ftello(ps->f) : ::lseek(ps->fd, 0, SEEK_CUR);
    if (r < 0) fail();
    return r;
}

int p_stream_close(plat_stream* s)
{
    posix_stream* ps = stream_of(s);
    int r = ps->f ? std::fclose(ps->f) : ::close(ps->fd);
    delete ps;
    return r == 0 ? 1 : fail();
}

void* p_client_alloc(std::size_t n)
{
    return std::calloc(n, 1);
}

std::uint64_t p_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec -= ts.tv_nsec % 1000000; // millisecond resolution, as the system time has
    return to_file_time(ts);
}

// Days from 1970-01-01 to a civil date and back (proleptic Gregorian).
void civil_from_days(std::int64_t z, int* y, int* m, int* d)
{
    z += 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2 ? 1 : 0));
}

int p_to_calendar(std::uint64_t ft, plat_calendar* out)
{
    // Like the Windows conversion: file times from 2^63 on have no date.
    if (ft >= 0x8000000000000000ULL) return 0;
    std::uint64_t secs = ft / 10000000ULL;
    std::int64_t days = static_cast<std::int64_t>(secs / 86400ULL) - 134774; // 1601 -> 1970
    std::uint64_t rest = secs % 86400ULL;
    civil_from_days(days, &out->year, &out->month, &out->day);
    out->hour = static_cast<int>(rest / 3600);
    out->minute = static_cast<int>(rest / 60 % 60);
    out->second = static_cast<int>(rest % 60);
    out->millisecond = static_cast<int>(ft / 10000ULL % 1000ULL);
    return 1;
}

int p_to_utf8(const kelo_wide* text, char* out, std::size_t cap)
{
    return kelo_utf16_to_utf8(text, out, cap, false);
}

kelo_wide* p_last_error_text()
{
    if (last_errno == 0) return nullptr;
    const char* t = std::strerror(last_errno);
    std::size_t n = std::strlen(t);
    kelo_wide* w = static_cast<kelo_wide*>(std::calloc(n + 1, sizeof(kelo_wide)));
    if (!w) return nullptr;
    for (std::size_t i = 0; i < n; i++) w[i] = static_cast<unsigned char>(t[i]); // strerror is ASCII in C locale
    return w;
}

void p_release_error_text(kelo_wide* text)
{
    std::free(text);
}

int p_same_file(int fd, const kelo_wide* path)
{
    struct stat held;
    if (fd < 0 || !path || identity_of(fd, &held) != 0) return fail();
    system_path_buf buf;
    const char* p = system_path(path, &buf);
    // lstat: a link put in the file's place is not the file, as an open
    // that refuses links would find.
    struct stat named;
    if (lstat(p, &named) != 0) return fail();
    return named.st_dev == held.st_dev && named.st_ino == held.st_ino ? 1 : 0;
}

int p_one_link(int fd)
{
    struct stat st;
    if (status_of(fd, &st) != 0) return fail();
    if (st.st_nlink <= 1) return 1;
    errno = EMLINK;
    return fail();
}

int p_same_permissions(int from_fd, int to_fd)
{
    struct stat st;
    if (fstat(from_fd, &st) != 0) return fail();
    forget_all_opened();
    int r;
    do r = ::fchmod(to_fd, st.st_mode & 0777);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 1 : fail();
}

} // namespace

const plat_ops plat_os = {
    u'/',
    p_exists,
    p_rename,
    p_open,
    p_seek,
    p_read,
    p_write,
    p_truncate,
    p_close,
    p_facts,
    p_local_facts,
    p_lock,
    p_unlock,
    p_stream_open,
    p_stream_write,
    p_stream_read,
    p_stream_seek,
    p_stream_tell,
    p_stream_close,
    plat_std_stdout_write,
    plat_std_stderr_write,
    plat_std_stderr_flush,
    p_client_alloc,
    p_now,
    p_to_calendar,
    p_to_utf8,
    p_last_error_text,
    p_release_error_text,
    p_pread,
    p_pwrite,
    p_last_missing,
    p_will_need,
    p_sync,
    p_sync_dir,
    p_last_busy,
    p_sleep_ms,
    p_same_file,
    p_one_link,
    p_same_permissions,
};

plat_ops plat = plat_os;
