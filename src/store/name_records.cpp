// Name records: each local and remote path stored once in the names file
// and found again by the key of the path alone.
#include "store.h"

#include "boundary/config.h"
#include "log/log.h"
#include "platform/open_retry.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "record_cursor.h"
#include "scan_cache.h"
#include "scan_report.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Scans the names file open on fd from the first record up to the size it
// had when the scan began. Returns the first valid record holding the path
// of key, or 0; a failed read goes to *rep.
std::int32_t scan(int fd, const char* key, scan_report* rep)
{
    plat_file_facts f;
    if (!plat.facts(fd, &f)) {
        rep->read_failed = 1;
        return 0;
    }
    record_cursor cur;
    kelo_cursor_start(&cur, fd, NAME_RECORD_SIZE, DB_FIRST_RECORD, f.size, DB_MAX_POSITION);
    std::int64_t pos;
    const unsigned char* rec;
    while (kelo_cursor_next(&cur, &pos, &rec, rep))
        if (kelo_name_bytes_valid(rec) && kelo_hash_equals(reinterpret_cast<const char*>(rec + NR_HASH), key) &&
            kelo_name_gives_key(rec, key))
            return static_cast<std::int32_t>(pos);
    return 0;
}

} // namespace

kelo_result kelo_find_name_record(const char* key, int names_fd, std::int32_t* pos)
{
    *pos = 0;
    if (!key || !key[0]) {
        kelo_write_db_log(0, KELO_W("ERROR: kelo_lookup_name_record NULL hash code, lookup failed\n"));
        return kelo_fail(KELO_NO_KEY, KELO_FILE_NAMES);
    }
    // A missing names file simply holds no names yet. A descriptor, not a
    // stream: the scan cache checks the file through it.
    int fd = names_fd >= 0 ? names_fd : plat_open_retrying(upload_names_path, PLAT_READ_ONLY);
    if (fd < 0 && plat.last_missing()) return kelo_fail(KELO_MISSING, KELO_FILE_NAMES);
    if (fd != names_fd) fd = kelo_keep_if_ours(fd);
    if (fd < 0) return kelo_fail(KELO_CANNOT_OPEN, KELO_FILE_NAMES);
    scan_report rep = {};
    // The cache knows records by their key field alone; one whose path was
    // damaged since holds it no more.
    if (!kelo_names_cache_find(fd, key, pos, &rep) || (*pos && !kelo_name_record_holds(fd, *pos, key)))
        *pos = scan(fd, key, &rep);
    if (fd != names_fd) plat.close(fd);
    if (*pos) return kelo_ok();
    return kelo_fail(rep.read_failed ? KELO_CANNOT_READ : KELO_MISSING, KELO_FILE_NAMES);
}

namespace {

std::size_t wide_length(const kelo_wide* w)
{
    std::size_t n = 0;
    while (w[n]) n++;
    return n;
}

// The path's key into hh: the one given (a KELO_KEY_FIELD field; empty: it
// could not be computed), or computed here when key is null. Returns 0 when
// the path can have no record: it is empty, or it has no key and could never
// be found again (the hasher has said why).
int name_key(const void* path, int is_remote, const char* key, char* hh)
{
    const kelo_wide* local = static_cast<const kelo_wide*>(path);
    const char* remote = static_cast<const char*>(path);
    if (!path || (is_remote ? !remote[0] : !local[0])) return 0;
    if (key) {
        if (!key[0]) return 0;
        std::memcpy(hh, key, KELO_KEY_FIELD);
        return 1;
    }
    return is_remote ? kelo_string_hash(remote, hh) : kelo_path_hash(local, nullptr, hh);
}

// The name record of the path with key hh, encoded into buf
// (NAME_RECORD_SIZE bytes); a longer path is cut to what a record holds.
void encode_name_record(const void* path, int is_remote, const char* hh, unsigned char* buf)
{
    const kelo_wide* local = static_cast<const kelo_wide*>(path);
    const char* remote = static_cast<const char*>(path);
    std::size_t bytes = is_remote ? std::strlen(remote) + 1 : 2 * wide_length(local) + 2;
    if (bytes > NAME_MAX_BYTES) bytes = NAME_MAX_BYTES;
    name_record rec;
    std::memset(&rec, 0, sizeof rec);
    rec.id1 = DB_MAGIC;
    rec.id2 = DB_MAGIC;
    rec.is_remote = is_remote ? 1 : 0;
    std::memcpy(rec.hash, hh, KELO_KEY_FIELD);
    if (is_remote) {
        std::memcpy(rec.name, remote, bytes);
    } else {
        // Stored as little-endian UTF-16 units whatever the platform.
        for (std::size_t i = 0; i < bytes / 2; i++) {
            rec.name[2 * i] = static_cast<unsigned char>(local[i] & 0xff);
            rec.name[2 * i + 1] = static_cast<unsigned char>((local[i] >> 8) & 0xff);
        }
    }
    kelo_encode_name_record(&rec, buf);
}

// Writes the encoded record buf at pos, the end of the names file open on fd.
// A short write is cut back. Returns ok, or KELO_CANNOT_WRITE (logged).
kelo_result write_name_record(int fd, const void* path, int is_remote, const unsigned char* buf, std::int64_t pos)
{
    const kelo_wide* local = static_cast<const kelo_wide*>(path);
    const char* remote = static_cast<const char*>(path);
    std::int64_t written = plat.pwrite(fd, buf, NAME_RECORD_SIZE, pos);
    // What was read at or past the old end no longer stands.
    kelo_name_memo_clear();
    std::uint32_t upos = static_cast<std::uint32_t>(pos);
    if (written != static_cast<std::int64_t>(NAME_RECORD_SIZE)) {
        // The path is shown as text in its own width.
        std::string shown = is_remote ? std::string(remote) : kelo_utf8(local);
        kelo_write_db_log(0, KELO_W("ERROR: Writing name record %S at pos %lu failed!\n"), shown.c_str(), upos);
        kelo_undo_short_append(fd, upload_names_path, pos, written, NAME_RECORD_SIZE);
        return kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_NAMES);
    }
    if (is_remote)
        kelo_write_db_log(1, KELO_W("REMOTE NAME SAVED |%S| at pos %lu\n"), remote, upos);
    else
        kelo_write_db_log(1, KELO_W("LOCAL NAME SAVED |%s| at pos %lu\n"), local, upos);
    kelo_names_cache_appended(fd, pos, buf);
    return kelo_ok();
}

// Appends the path's record with key hh at the end of the names file,
// through ap's descriptor (opened here at a save's first append). Returns ok
// with *pos_out its position, or with *pos_out 0 when the file is full for
// good; else why not (logged).
kelo_result append_name_record(const void* path, int is_remote, const char* hh, std::int32_t* pos_out,
                               kelo_name_append* ap)
{
    if (ap->fd < 0) {
        ap->fd = kelo_open_for_append(upload_names_path);
        if (ap->fd < 0) return kelo_fail(KELO_CANNOT_OPEN, KELO_FILE_NAMES);
        ap->end = -1;
    }
    // Only saves store names, and a save holds the store's exclusive lock:
    // no live writer owns a partial record at the end, and after our own
    // append the end is where it left the descriptor.
    std::int64_t end = ap->end >= 0 ? ap->end : kelo_end_under_lock(ap->fd);
    ap->end = -1;
    std::int64_t pos;
    kelo_result r = kelo_append_position(ap->fd, KELO_FILE_NAMES, end, DB_MAX_POSITION, &pos);
    // Full for good: the pair is still found by its key, without paths.
    if (r.code == KELO_FULL) return kelo_ok();
    if (!kelo_is_ok(r)) return r;
    std::vector<unsigned char> buf(NAME_RECORD_SIZE);
    encode_name_record(path, is_remote, hh, buf.data());
    r = write_name_record(ap->fd, path, is_remote, buf.data(), pos);
    if (!kelo_is_ok(r)) return r;
    ap->end = pos + static_cast<std::int64_t>(NAME_RECORD_SIZE);
    *pos_out = static_cast<std::int32_t>(pos);
    return r;
}

} // namespace

kelo_result kelo_store_name_record(const void* path, int is_remote, const char* key, std::int32_t* pos_out,
                                   int names_fd, kelo_name_append* ap)
{
    *pos_out = 0;
    char hh[KELO_KEY_FIELD] = {0};
    if (!name_key(path, is_remote, key, hh)) return kelo_ok();
    // A names file that cannot be read is taken to hold no record of the
    // path: a second one does no harm, the first valid record is the one
    // found.
    if (kelo_is_ok(kelo_find_name_record(hh, names_fd, pos_out))) return kelo_ok();
    return append_name_record(path, is_remote, hh, pos_out, ap);
}

int kelo_name_append_close(kelo_name_append* ap)
{
    if (ap->fd < 0) return 1;
    int closed = kelo_close_written(ap->fd, upload_names_path);
    ap->fd = -1;
    return closed;
}
