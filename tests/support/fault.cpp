/*
 * Swaps wrappers into plat that let a test decide which file operation fails, and passes the other
 * calls on to plat_os. Opens record the path behind a descriptor or stream, so that later calls,
 * which carry only the handle, can still be matched by path. An injected failure raises
 * injected_last, and the error queries read it to answer for the fault instead of the system. The
 * fault_ functions set up this shared state; without fault_reset between tests, counts, paths and
 * flags carry over.
 */
#include "fault.h"
#include "scan_cache_seam.h"

#include <cstdlib>
#include <map>
#include <string>

namespace {

typedef std::basic_string<kelo_wide> wide_string;

// One slot per operation. calls counts only calls whose path matches. The slot stays armed after
// it fires, but calls has then passed nth, so it fires once per arming.
struct armed_fault {
    bool armed;
    int nth;
    wide_string path_part;
    bool any_path;
    std::int64_t short_after;
    int calls;
};

armed_fault faults[FAULT_OP_COUNT];
std::map<int, wide_string> fd_paths;              // what each open descriptor names
std::map<plat_stream*, wide_string> stream_paths; // and each open stream
bool injected_last = false;
bool injected_busy = false; // the injected failure was a busy file
int busy_left[FAULT_OP_COUNT];
wide_string busy_path[FAULT_OP_COUNT];
int busy_given = 0;
std::uint32_t slept_ms = 0;
wide_string pretend_path;
std::int64_t pretend_end = -1;

// A null path, as for a descriptor opened before the wrappers were installed, matches only a fault
// armed for any file.
bool matches(const armed_fault& f, const kelo_wide* path)
{
    return f.any_path || (path && wide_string(path).find(f.path_part) != wide_string::npos);
}

// Counts a call and says whether it is the one to fail.
bool strike(int op, const kelo_wide* path)
{
    armed_fault& f = faults[op];
    if (!f.armed || !matches(f, path)) return false;
    f.calls++;
    // With nth = 2 the first matching call makes calls 1 and passes, the second makes it 2 and
    // fails, the third makes it 3 and passes again.
    if (f.calls != f.nth) return false;
    injected_last = true;
    return true;
}

// Counts a busy failure when one is due.
bool busy_strike(int op, const kelo_wide* path)
{
    // The count is tested first, so a busy_path left from earlier use has no effect once busy_left
    // is 0.
    if (busy_left[op] <= 0 || !path || wide_string(path).find(busy_path[op]) == wide_string::npos) return false;
    busy_left[op]--;
    busy_given++;
    injected_last = injected_busy = true;
    return true;
}

bool pretended(const kelo_wide* path);

// The pointer belongs to the map entry: it is good only until f_close erases the entry or f_open
// gives the same number a new path.
const kelo_wide* fd_path(int fd)
{
    auto it = fd_paths.find(fd);
    return it == fd_paths.end() ? nullptr : it->second.c_str();
}

int f_open(const kelo_wide* path, int mode)
{
    // Busy failures are used up before the armed fault counts anything: with two of them and nth =
    // 1 on the same path, the first two opens fail as busy and the third as the armed fault.
    // Clearing injected_busy in between keeps that third failure from being reported as busy.
    if (busy_strike(FAULT_OPEN, path)) return -1;
    injected_busy = false;
    if (strike(FAULT_OPEN, path)) return -1;
    // From here on the outcome is the system's, so the error queries must answer from plat_os
    // again.
    injected_last = false;
    int fd = plat_os.open(path, mode);
    if (fd >= 0) fd_paths[fd] = path;
    return fd;
}

std::int64_t f_seek(int fd, std::int64_t ofs, int whence)
{
    const kelo_wide* path = fd_path(fd);
    if (strike(FAULT_SEEK, path)) return -1;
    std::int64_t r = plat_os.seek(fd, ofs, whence);
    // Only the returned number is changed: the descriptor still moves to the real end. For a
    // 256-byte file pretended to end at 2147483000, a seek to the end returns 2147483000, yet the
    // next plain write lands at 256.
    bool query = whence == PLAT_SEEK_END || (whence == PLAT_SEEK_CUR && ofs == 0);
    if (r >= 0 && query && pretended(path)) return pretend_end;
    return r;
}

// The three steps fail one by one, in the order the system takes them.
int f_local_facts(const kelo_wide* path, std::uint64_t* write_time, std::uint64_t* size)
{
    if (strike(FAULT_OPEN_LOCAL, path)) return PLAT_LOCAL_NOT_OPENED;
    injected_last = false;
    int r = plat_os.local_facts(path, write_time, size);
    if (r != PLAT_LOCAL_DONE) return r;
    // Time and size faults count only calls that asked for that value and whose real query
    // succeeded.
    if (write_time && strike(FAULT_LOCAL_TIME, path)) return PLAT_LOCAL_NO_TIME;
    if (size && strike(FAULT_LOCAL_SIZE, path)) return PLAT_LOCAL_NO_SIZE;
    return r;
}

// What a short call of op moves of its n bytes: short_after, at most n.
// Only for short_after >= 0.
std::size_t kept(int op, std::size_t n)
{
    // With short_after 10 a call of 128 bytes moves 10; with 200 it moves all 128.
    const std::size_t keep = static_cast<std::size_t>(faults[op].short_after);
    return keep > n ? n : keep;
}

std::int64_t f_read(int fd, void* buf, std::size_t n)
{
    if (strike(FAULT_READ, fd_path(fd))) return -1;
    return plat_os.read(fd, buf, n);
}

std::int64_t f_write(int fd, const void* buf, std::size_t n)
{
    if (strike(FAULT_WRITE, fd_path(fd))) {
        // Here 0 and negative values both mean that nothing reaches the file. A positive value
        // really writes the first k bytes, so the caller is left with a torn tail to deal with.
        if (faults[FAULT_WRITE].short_after <= 0) return 0;
        const std::size_t k = kept(FAULT_WRITE, n);
        plat_os.write(fd, buf, k);
        return static_cast<std::int64_t>(k);
    }
    return plat_os.write(fd, buf, n);
}

std::int64_t f_pread(int fd, void* buf, std::size_t n, std::int64_t ofs)
{
    if (strike(FAULT_PREAD, fd_path(fd))) {
        // Unlike the writes, a read tells the two apart: a negative short_after is an error, while
        // 0 is a read that returns no bytes.
        if (faults[FAULT_PREAD].short_after < 0) return -1;
        return plat_os.pread(fd, buf, kept(FAULT_PREAD, n), ofs);
    }
    return plat_os.pread(fd, buf, n, ofs);
}

std::int64_t f_pwrite(int fd, const void* buf, std::size_t n, std::int64_t ofs)
{
    if (strike(FAULT_PWRITE, fd_path(fd))) {
        if (faults[FAULT_PWRITE].short_after <= 0) return 0;
        const std::size_t k = kept(FAULT_PWRITE, n);
        plat_os.pwrite(fd, buf, k, ofs);
        return static_cast<std::int64_t>(k);
    }
    return plat_os.pwrite(fd, buf, n, ofs);
}

bool pretended(const kelo_wide* path)
{
    return pretend_end >= 0 && path && wide_string(path).find(pretend_path) != wide_string::npos;
}

int f_facts(int fd, plat_file_facts* out)
{
    const kelo_wide* path = fd_path(fd);
    if (strike(FAULT_FACTS, path)) return 0;
    if (!plat_os.facts(fd, out)) return 0;
    if (pretended(path)) out->size = pretend_end;
    return 1;
}

int f_lock(int fd, int kind, std::uint32_t wait_ms)
{
    if (strike(FAULT_LOCK, fd_path(fd))) return 0;
    return plat_os.lock(fd, kind, wait_ms);
}

int f_last_missing()
{
    // An injected failure names no missing file: the caller reports it.
    return !injected_last && plat_os.last_missing();
}

int f_last_busy()
{
    // The system's own error state has nothing to do with an injected failure, so it is asked only
    // when the last failure was not injected.
    return injected_last ? injected_busy : plat_os.last_busy();
}

void f_sleep_ms(std::uint32_t ms)
{
    slept_ms += ms;
}

int f_rename(const kelo_wide* from, const kelo_wide* to)
{
    if (strike(FAULT_RENAME, from)) return 0;
    injected_last = false;
    return plat_os.rename(from, to);
}

int f_truncate(int fd, std::int64_t size)
{
    if (strike(FAULT_TRUNCATE, fd_path(fd))) return 0;
    return plat_os.truncate(fd, size);
}

int f_sync(int fd)
{
    if (strike(FAULT_SYNC, fd_path(fd))) return 0;
    return plat_os.sync(fd);
}

int f_close(int fd)
{
    // The path must be matched before the entry is erased, since fd_path points into it. The entry
    // must go because the system can hand out the same number again for another file.
    bool fail = strike(FAULT_CLOSE, fd_path(fd));
    fd_paths.erase(fd);
    int r = plat_os.close(fd);
    return fail ? 0 : r;
}

int f_will_need(int fd)
{
    if (strike(FAULT_WILL_NEED, fd_path(fd))) return 0;
    return plat_os.will_need(fd);
}

plat_stream* f_stream_open(const kelo_wide* path, const kelo_wide* mode)
{
    if (busy_strike(FAULT_STREAM_OPEN, path)) return nullptr;
    injected_busy = false;
    if (strike(FAULT_STREAM_OPEN, path)) return nullptr;
    injected_last = false;
    plat_stream* s = plat_os.stream_open(path, mode);
    if (s) stream_paths[s] = path;
    return s;
}

const kelo_wide* stream_path(plat_stream* s)
{
    auto it = stream_paths.find(s);
    return it == stream_paths.end() ? nullptr : it->second.c_str();
}

std::size_t f_stream_write(plat_stream* s, const void* buf, std::size_t n)
{
    if (strike(FAULT_STREAM_WRITE, stream_path(s))) {
        if (faults[FAULT_STREAM_WRITE].short_after <= 0) return 0;
        return plat_os.stream_write(s, buf, kept(FAULT_STREAM_WRITE, n));
    }
    injected_last = false;
    return plat_os.stream_write(s, buf, n);
}

int f_stream_close(plat_stream* s)
{
    bool fail = strike(FAULT_STREAM_CLOSE, stream_path(s));
    stream_paths.erase(s);
    int r = plat_os.stream_close(s);
    return fail ? 0 : r;
}

kelo_wide* f_last_error_text()
{
    if (!injected_last) return plat_os.last_error_text();
    const char* t = "injected fault";
    // calloc zeroes all 32 characters, so the 14 copied ones are already terminated. If it fails,
    // the loop is skipped and null is returned.
    kelo_wide* w = static_cast<kelo_wide*>(std::calloc(32, sizeof(kelo_wide)));
    for (int i = 0; w && t[i]; i++) w[i] = static_cast<kelo_wide>(t[i]);
    return w;
}

// injected_last must still be what it was when the text was fetched, so release the text before
// another wrapped call or fault_reset can change the flag.
void f_release_error_text(kelo_wide* text)
{
    // Ours come from calloc, the system's from its own allocator; both are
    // released here by what made them.
    if (injected_last)
        std::free(text);
    else
        plat_os.release_error_text(text);
}

// The wrappers call plat_os and not plat, so installing again cannot make them call themselves.
// Members of plat not listed here keep their current function.
void install()
{
    plat.open = f_open;
    plat.seek = f_seek;
    plat.local_facts = f_local_facts;
    plat.read = f_read;
    plat.write = f_write;
    plat.pread = f_pread;
    plat.pwrite = f_pwrite;
    plat.facts = f_facts;
    plat.lock = f_lock;
    plat.last_missing = f_last_missing;
    plat.last_busy = f_last_busy;
    plat.truncate = f_truncate;
    plat.rename = f_rename;
    plat.close = f_close;
    plat.will_need = f_will_need;
    plat.sync = f_sync;
    plat.stream_open = f_stream_open;
    plat.stream_write = f_stream_write;
    plat.stream_close = f_stream_close;
    plat.last_error_text = f_last_error_text;
    plat.release_error_text = f_release_error_text;
}

} // namespace

void fault_arm(int op, int nth, const kelo_wide* path_part, std::int64_t short_after)
{
    install();
    // Arming an op again replaces its earlier fault and restarts the count; faults of other ops
    // stay armed.
    armed_fault& f = faults[op];
    f.armed = true;
    f.nth = nth;
    f.any_path = path_part == nullptr;
    f.path_part = path_part ? path_part : wide_string();
    f.short_after = short_after;
    f.calls = 0;
}

void fault_reset()
{
    for (armed_fault& f : faults) f = armed_fault{false, 0, wide_string(), true, -1, 0};
    // A descriptor kept open across a reset loses its path and can afterwards be matched only by a
    // fault for any file.
    fd_paths.clear();
    stream_paths.clear();
    injected_last = injected_busy = false;
    for (int& n : busy_left) n = 0;
    busy_given = 0;
    slept_ms = 0;
    pretend_path.clear();
    pretend_end = -1;
    kelo_scan_cache_hidden = false;
    plat = plat_os;
}

void fault_hide_scan_cache(bool on)
{
    install();
    kelo_scan_cache_hidden = on;
}

void fault_pretend_end(const kelo_wide* path_part, std::int64_t end)
{
    install();
    // There is one pretended end at a time: a later call replaces it, and a negative end turns it
    // off. A null path_part becomes an empty string, which is found in every path.
    pretend_path = path_part ? path_part : wide_string();
    pretend_end = end;
}

void fault_busy(int op, int times, const kelo_wide* path_part)
{
    install();
    // Set here and not in install, so arming other faults alone leaves real pauses in place.
    plat.sleep_ms = f_sleep_ms;
    busy_left[op] = times;
    busy_path[op] = path_part ? path_part : wide_string();
}

std::uint32_t fault_slept_ms()
{
    return slept_ms;
}

int fault_busy_given()
{
    return busy_given;
}
