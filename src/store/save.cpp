// Saving an upload record: overwrite the pair's record in place, or append
// a new one with its TOC record.
//
// The lock and append protocol, in one place:
// - The save opens the DB file for writing first, and takes the store's
//   lock through that descriptor (store_lock.h): the lock lies on a byte no
//   record reaches, and once held it is checked to be on the file still at
//   the path.
// - A save that must read a file the scan cache has not read yet (a
//   process's first) reads it under the shared lock, lets that go, and only
//   then waits for the exclusive one: two savers that each waited to
//   upgrade would wait for each other, and Windows cannot upgrade at all.
// - Under the exclusive lock no other writer runs, so a file's end is what
//   its facts say (kelo_end_under_lock; the DB file's is sought), bytes
//   after its last whole record are a dead writer's and are cut before an
//   append (kelo_append_position), and every write names its position.
// - The order of writes: for a new key the TOC record's place is reserved
//   (nothing written yet), then the name records (local, remote), the
//   upload record and last the TOC record, so that a save cut short at any
//   point leaves no TOC record naming what is not there. A known key's
//   record is overwritten in place, or, when its TOC record names nothing of
//   it, appended and the TOC record re-pointed after it.
// - A short append is cut back so that later records stay on the grid; a
//   failed TOC write cuts the upload record it would have named.
// - The descriptors written through are closed, their closes checked, before
//   the DB file's, whose close lets the lock go.
#include "operations.h"
#include "record_place.h"
#include "scan_cache.h"
#include "store.h"
#include "store_fd.h"
#include "store_lock.h"

#include "boundary/config.h"
#include "log/log.h"
#include "platform/open_retry.h"
#include "platform/platform.h"

#include <cstring>

namespace {

const kelo_wide* const write_failed = KELO_W("ERROR: Writing Upload Record into DB file failed, ofs:%ld\n");
const kelo_wide* const seek_end_failed = KELO_W("ERROR: DB lseek to SEEK_END failed, hash:|%s|\n");

// One save's values, with the pair's key.
struct save_request {
    std::uint64_t upload_time, mod_time, file_size, aux1, aux2;
    const kelo_wide* local;
    const char* remote;
    // Key fields are zero-filled; the path's text is written whole by the hasher.
    char hh[KELO_KEY_FIELD] = {};
    kelo_wide hh_wide[KELO_KEY_FIELD + 1] = {};
    char local8[KELO_MAX_LOCAL_UTF8 + 1]; // the local path as UTF-8
    char local_key[KELO_KEY_FIELD] = {};  // the local path's alone
    char remote_key[KELO_KEY_FIELD] = {}; // the remote path's alone
};

// Where the save writes the pair's upload record.
struct save_place {
    int in_place;              // over the record the TOC names, which is this pair's
    int is_new;                // the key has no TOC record yet
    std::int64_t ofs;          // the upload record's position (an append's once reserved)
    std::int64_t toc_at;       // the key's TOC record, 0 for a new key
    std::int32_t old_names[2]; // in place: the name positions of the record there
};

// The DB file's end, sought once and only when a call needs it (an append,
// or a record read that came up short): a save in place makes no seek.
// Returns the end, or -1 (logged).
std::int64_t db_end(int upload_db_fd, const save_request* r, std::int64_t* end)
{
    if (*end < 0) *end = plat.seek(upload_db_fd, 0, PLAT_SEEK_END);
    if (*end < 0) kelo_write_db_log(0, seek_end_failed, r->hh_wide);
    return *end;
}

// 1 when a whole valid upload record with the key lies at ofs, on the grid
// or off it (its contents in *rec); 0 when none does; -1 when the record
// could not be read, or the end of the DB file found (logged). *end is the
// file's end when known (else -1).
int read_named_record(int upload_db_fd, std::int32_t ofs, const save_request* r, upload_record* rec, std::int64_t* end)
{
    if (ofs < DB_FIRST_RECORD) return 0;
    // Read through the save's own descriptor, in place. Short, the read
    // says no more than that the file may end before the record does.
    unsigned char buf[UPLOAD_RECORD_SIZE] = {0};
    std::int64_t n = plat.pread(upload_db_fd, buf, sizeof buf, ofs);
    if (n != static_cast<std::int64_t>(sizeof buf)) {
        if (n >= 0 && db_end(upload_db_fd, r, end) < 0) return -1;
        if (n >= 0 && !kelo_record_within(ofs, UPLOAD_RECORD_SIZE, *end)) return 0;
        kelo_write_db_log(0, KELO_W("ERROR: Cannot read Upload Record at ofs %lu, hash:|%s|\n"),
                          static_cast<std::uint32_t>(ofs), r->hh_wide);
        return -1;
    }
    kelo_decode_upload_record(buf, rec);
    return kelo_upload_record_valid(rec) && kelo_hash_equals(rec->hash, r->hh) ? 1 : 0;
}

// Decides where the record goes: over the pair's own record that the TOC
// names, or appended (the TOC record of a known key then re-pointed).
// Refuses a record of another pair. *end as for read_named_record.
kelo_result choose_place(int upload_db_fd, const save_request* r, const toc_hit& hit, int names_fd, save_place* p,
                         std::int64_t* end)
{
    p->in_place = 0;
    p->is_new = hit.at == 0;
    p->ofs = hit.db_ofs;
    p->toc_at = hit.at;
    p->old_names[0] = p->old_names[1] = 0;
    if (p->is_new) return kelo_ok();
    upload_record old;
    int named = read_named_record(upload_db_fd, hit.db_ofs, r, &old, end);
    if (named < 0) return kelo_fail(KELO_CANNOT_READ, KELO_FILE_DB);
    if (named == 0) {
        // Written through, it could overwrite another key's record or
        // grow the file to whatever size a damaged record names.
        kelo_write_db_log(0, KELO_W("ERROR: TOC Record at ofs %ld names no upload record of hash:%S at ofs %ld\n"),
                          static_cast<std::int32_t>(hit.at), r->hh, hit.db_ofs);
        return kelo_ok();
    }
    if (!kelo_record_is_pair(&old, r->local, r->local8, r->remote, r->local_key, r->remote_key, names_fd)) {
        kelo_write_db_log(0,
                          KELO_W("ERROR: Upload Record at ofs %ld belongs to another pair, save refused for "
                                 "%s-%S hash:%S\n"),
                          hit.db_ofs, r->local, r->remote, r->hh);
        return kelo_fail(KELO_OTHER_PAIR, KELO_FILE_DB);
    }
    p->in_place = 1;
    p->old_names[0] = old.local_name_ofs;
    p->old_names[1] = old.remote_name_ofs;
    return kelo_ok();
}

// Stores the pair's paths and writes its upload record at p->ofs: in place,
// or appended at the end found under the lock. A short append is cut off.
kelo_result write_upload_record(int upload_db_fd, const save_request* r, const save_place* p, int names_fd)
{
    upload_record db_rec;
    std::memset(&db_rec, 0, sizeof db_rec);
    db_rec.id1 = DB_MAGIC;
    db_rec.id2 = DB_MAGIC;
    std::memcpy(db_rec.tag, "XXXX", 4);
    std::memcpy(db_rec.end_tag, "YYYY", 4);
    db_rec.upload_time = r->upload_time ? r->upload_time : plat.now();
    db_rec.mod_time = r->mod_time;
    db_rec.file_size = r->file_size;
    db_rec.aux1 = r->aux1;
    db_rec.aux2 = r->aux2;
    std::memcpy(db_rec.hash, r->hh, KELO_KEY_FIELD);
    // A record without its paths would be reported saved while its paths are
    // lost: a name record that could not be written fails the save, so that
    // a retry stores them. (A names file that is full for good gives 0.)
    // Overwritten in place, a record keeps the name records it names that
    // hold its paths: a scan would not find those that lie off the grid,
    // and would append them again at every save.
    int keep_local = p->in_place && kelo_name_record_holds(names_fd, p->old_names[0], r->local_key);
    int keep_remote = p->in_place && kelo_name_record_holds(names_fd, p->old_names[1], r->remote_key);
    if (keep_local) db_rec.local_name_ofs = p->old_names[0];
    if (keep_remote) db_rec.remote_name_ofs = p->old_names[1];
    // Both paths' records are appended through one descriptor.
    kelo_name_append ap = {-1, -1};
    kelo_result names = keep_local
                            ? kelo_ok()
                            : kelo_store_name_record(r->local, 0, r->local_key, &db_rec.local_name_ofs, names_fd, &ap);
    if (kelo_is_ok(names) && !keep_remote)
        names = kelo_store_name_record(r->remote, 1, r->remote_key, &db_rec.remote_name_ofs, names_fd, &ap);
    if (!kelo_name_append_close(&ap) && kelo_is_ok(names)) names = kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_NAMES);
    if (!kelo_is_ok(names)) return names;

    unsigned char buf[UPLOAD_RECORD_SIZE];
    kelo_encode_upload_record(&db_rec, buf);
    // Written where it goes, in place or at the end found under the lock:
    // no seek to fail or to pay for.
    std::int64_t written = plat.pwrite(upload_db_fd, buf, sizeof buf, p->ofs);
    std::int32_t pos = static_cast<std::int32_t>(p->ofs);
    kelo_write_db_log(1, KELO_W("Saved Upload Record for %s-%S hash:%S, ofs:%ld\n"), r->local, r->remote, r->hh, pos);
    if (written == static_cast<std::int64_t>(sizeof buf)) return kelo_ok();
    kelo_write_db_log(0, write_failed, pos);
    // A partial record overwritten in place stays; a partial append is cut
    // off so that later appends keep the grid.
    if (!p->in_place) kelo_undo_short_append(upload_db_fd, upload_db_path, p->ofs, written, sizeof buf);
    return kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_DB);
}

// After the appended upload record: logs the TOC record's write at toc_ofs
// (whole: it was written whole). One that failed leaves the upload record
// unnamed by any TOC record, found only by a check, as damage: it is cut off.
kelo_result toc_written(int upload_db_fd, const save_request* r, const save_place* p, std::int64_t toc_ofs, int whole)
{
    std::int32_t toc_pos = static_cast<std::int32_t>(toc_ofs);
    kelo_write_db_log(1, KELO_W("Saved TOC Record for %s-%S hash:%S, ofs:%ld\n"), r->local, r->remote, r->hh, toc_pos);
    if (whole) return kelo_ok();
    kelo_write_db_log(0, write_failed, toc_pos);
    kelo_cut_back(upload_db_fd, upload_db_path, p->ofs);
    return kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_TOC);
}

// What the system reports only at close fails the save too.
kelo_result close_toc(kelo_store_fd* toc, kelo_result r)
{
    if (!kelo_store_fd_close(toc) && kelo_is_ok(r)) return kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_TOC);
    return r;
}

// The TOC file's descriptor for a save's scan, not written through yet (fd
// as kelo_open_db_file returns it): read-write when the scan cache has read
// the file and does not know the key (a new pair's save, which then
// appends through it), else read-only, as a lookup opens it. A file that
// cannot be opened for writing is read as before, and its append reports it.
kelo_store_fd open_toc_for_save(const save_request* r)
{
    if (!kelo_toc_cache_due() && !kelo_toc_cache_knows(r->hh)) {
        int fd = plat_open_retrying(upload_toc_path, PLAT_READ_WRITE);
        if (fd < 0 && plat.last_missing()) return kelo_store_fd_of(KELO_FILE_MISSING, upload_toc_path, 0);
        fd = kelo_keep_if_ours(fd);
        if (fd >= 0) {
            kelo_store_fd toc = kelo_store_fd_of(fd, upload_toc_path, 0);
            toc.writable = 1;
            return toc;
        }
    }
    return kelo_store_fd_of(kelo_open_toc_db(1), upload_toc_path, 0);
}

// The TOC file for an append, written through from here on: the scan's
// descriptor when it is writable and the file holds its header (taken
// over), else one opened as every store file is for an append.
kelo_store_fd toc_for_append(kelo_store_fd* scan)
{
    if (scan->fd >= 0 && scan->writable && kelo_end_under_lock(scan->fd) >= DB_HEADER_SIZE) {
        kelo_store_fd toc = kelo_store_fd_take(scan);
        toc.written = 1;
        return toc;
    }
    return kelo_store_fd_of(kelo_open_for_append(upload_toc_path), upload_toc_path, 1);
}

// A new key: its TOC record's place is reserved before anything is written,
// since without it the new upload record could never be found; then the
// upload record is appended, and the TOC record after it.
kelo_result append_new_key(int upload_db_fd, const save_request* r, const save_place* p, int names_fd,
                           kelo_store_fd* scan)
{
    kelo_store_fd toc = toc_for_append(scan);
    if (toc.fd < 0) return kelo_fail(KELO_CANNOT_OPEN, KELO_FILE_TOC);
    std::int64_t toc_ofs = -1;
    kelo_result res =
        kelo_append_position(toc.fd, KELO_FILE_TOC, kelo_end_under_lock(toc.fd), DB_MAX_POSITION, &toc_ofs);
    if (kelo_is_ok(res)) res = write_upload_record(upload_db_fd, r, p, names_fd);
    if (kelo_is_ok(res)) {
        int whole = kelo_append_toc_record(toc.fd, toc_ofs, r->hh, static_cast<std::int32_t>(p->ofs));
        res = toc_written(upload_db_fd, r, p, toc_ofs, whole);
    }
    return close_toc(&toc, res);
}

// A known key whose TOC record names nothing of it: the upload record is
// appended, and the key's one TOC record re-pointed to it.
kelo_result append_and_repoint(int upload_db_fd, const save_request* r, const save_place* p, int names_fd,
                               kelo_store_fd* scan)
{
    kelo_result res = write_upload_record(upload_db_fd, r, p, names_fd);
    if (!kelo_is_ok(res)) return res;
    kelo_store_fd toc = toc_for_append(scan);
    int whole = kelo_repoint_toc_record(toc.fd, p->toc_at, r->hh, static_cast<std::int32_t>(p->ofs));
    return close_toc(&toc, toc_written(upload_db_fd, r, p, p->toc_at, whole));
}

// The save under the exclusive lock, through the DB file's descriptor that
// holds it, the names file's read-only one (-1: none) and the TOC file's
// for its scan (or what its opener said), which an append may take over.
kelo_result save_scanned(int upload_db_fd, const save_request* r, int names_fd, kelo_store_fd* toc)
{
    toc_hit hit;
    kelo_result found = kelo_find_toc_record_on(toc->fd, r->hh, &hit);
    // Not found in a TOC file that could not be read, the key may be in it
    // all the same: a second TOC record of it would never be found.
    if (found.code != KELO_OK && found.code != KELO_MISSING) return found;
    // A new key's save needs the end before anything else.
    std::int64_t end = -1;
    if (hit.at == 0 && db_end(upload_db_fd, r, &end) < 0) return kelo_fail(KELO_CANNOT_READ, KELO_FILE_DB);
    save_place p;
    kelo_result res = choose_place(upload_db_fd, r, hit, names_fd, &p, &end);
    if (!kelo_is_ok(res)) return res;
    if (p.in_place) return write_upload_record(upload_db_fd, r, &p, names_fd);
    if (db_end(upload_db_fd, r, &end) < 0) return kelo_fail(KELO_CANNOT_READ, KELO_FILE_DB);
    // Refuse before anything is written when a new record could not be
    // named by a position.
    res = kelo_append_position(upload_db_fd, KELO_FILE_DB, end, DB_LAST_UPLOAD_POSITION, &p.ofs);
    if (!kelo_is_ok(res)) return res;
    return p.is_new ? append_new_key(upload_db_fd, r, &p, names_fd, toc)
                    : append_and_repoint(upload_db_fd, r, &p, names_fd, toc);
}

// The save under the exclusive lock, with the TOC file opened once for it.
kelo_result save_locked(int upload_db_fd, const save_request* r, int names_fd)
{
    kelo_store_fd toc = open_toc_for_save(r);
    kelo_result res = save_scanned(upload_db_fd, r, names_fd, &toc);
    // Not taken over by an append: nothing was written through it.
    kelo_store_fd_close(&toc);
    return res;
}

// Refuses a save without both paths (logged).
kelo_result check_paths(const kelo_wide* local_path, const char* remote_path)
{
    if (!local_path || !local_path[0]) {
        kelo_write_db_log(0, KELO_W("ERROR: NULL Local Path, save_upload_record failed\n"));
        return kelo_fail(KELO_EMPTY_PATH, KELO_FILE_NONE);
    }
    if (!remote_path || !remote_path[0]) {
        kelo_write_db_log(0, KELO_W("ERROR: NULL Remote Path, save_upload_record failed\n"));
        return kelo_fail(KELO_EMPTY_PATH, KELO_FILE_NONE);
    }
    return kelo_ok();
}

// Under the lock held through upload_db_fd: one read-only descriptor of the
// names file for the pair check and the names lookups (where it cannot be
// had, each opens its own), remembering the records read through it.
kelo_result save_with_names(int upload_db_fd, const save_request* r)
{
    kelo_store_fd names = kelo_store_fd_of(kelo_keep_if_ours(plat_open_retrying(upload_names_path, PLAT_READ_ONLY)),
                                           upload_names_path, 0);
    kelo_name_memo_begin(names.fd);
    kelo_result res = save_locked(upload_db_fd, r, names.fd);
    kelo_name_memo_end();
    kelo_store_fd_close(&names);
    return res;
}

// A save that must scan (a process's first) reads what it can under the
// readers' lock, so that other clients' calls go on meanwhile; its exclusive
// part then checks the files again and reads only what changed since. The
// readers' lock is let go before the exclusive one is taken: two savers that
// each waited to upgrade would wait for each other (and Windows cannot
// upgrade a lock at all). A known pair's save needs no names scan.
kelo_result read_ahead(kelo_store_fd* db, const save_request* r, std::uint32_t wait_ms)
{
    int toc_due = kelo_toc_cache_due();
    if (!toc_due && (!kelo_names_cache_due() || kelo_toc_cache_knows(r->hh))) return kelo_ok();
    kelo_result res = kelo_lock_store_ahead_of_save(db, wait_ms);
    if (!kelo_is_ok(res)) return res;
    // What cannot be opened here is reported by the exclusive part.
    // Its later calls read upload records here and there: the system may
    // bring the DB file in meanwhile.
    if (toc_due) plat.will_need(db->fd);
    kelo_store_fd toc = kelo_store_fd_of(toc_due ? kelo_keep_if_ours(plat.open(upload_toc_path, PLAT_READ_ONLY)) : -1,
                                         upload_toc_path, 0);
    if (toc.fd >= 0) kelo_toc_cache_read_ahead(toc.fd);
    kelo_store_fd_close(&toc);
    int names_due = kelo_names_cache_due() && !kelo_toc_cache_knows(r->hh);
    kelo_store_fd names = kelo_store_fd_of(
        names_due ? kelo_keep_if_ours(plat.open(upload_names_path, PLAT_READ_ONLY)) : -1, upload_names_path, 0);
    if (names.fd >= 0) kelo_names_cache_read_ahead(names.fd);
    kelo_store_fd_close(&names);
    kelo_let_go_ahead_of_save(db);
    return kelo_ok();
}

} // namespace

kelo_result kelo_store_save(std::uint64_t upload_time, std::uint64_t mod_time, std::uint64_t file_size,
                            std::uint64_t aux1, std::uint64_t aux2, const kelo_wide* local_path,
                            const char* remote_path, std::uint32_t lock_wait_ms)
{
    kelo_result res = check_paths(local_path, remote_path);
    if (!kelo_is_ok(res)) return res;
    if (mod_time == 0 || file_size == 0) kelo_get_local_file_info(local_path, &mod_time, &file_size);

    save_request r;
    r.upload_time = upload_time;
    r.mod_time = mod_time;
    r.file_size = file_size;
    r.aux1 = aux1;
    r.aux2 = aux2;
    r.local = local_path;
    r.remote = remote_path;
    // A pair without a key could never be found again (the hasher has said why).
    if (!kelo_pair_keys(local_path, remote_path, r.local8, r.hh, r.local_key, r.remote_key))
        return kelo_fail(KELO_NO_KEY, KELO_FILE_NONE);
    kelo_hash_wide(r.hh, r.hh_wide);

    // The end is sought under the lock, and every write names its place.
    kelo_store_fd db = kelo_store_fd_of(kelo_open_for_append(upload_db_path), upload_db_path, 1);
    if (db.fd < 0) {
        kelo_write_db_log(0, KELO_W("Bad upload_db_fd!\n"));
        return kelo_fail(KELO_CANNOT_OPEN, KELO_FILE_DB);
    }
    // Either lock may find the DB file replaced while it waited, and
    // continue with the one now at the path.
    res = read_ahead(&db, &r, lock_wait_ms);
    // From the TOC scan to the TOC write no other save may run, or two
    // could append at one position or register one key twice.
    if (kelo_is_ok(res)) res = kelo_lock_store_for_save(&db, lock_wait_ms);
    if (!kelo_is_ok(res)) {
        kelo_store_fd_close(&db);
        return res;
    }
    res = save_with_names(db.fd, &r);
    if (!kelo_unlock_written_store(&db) && kelo_is_ok(res)) return kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_DB);
    return res;
}
