// Saving an upload record: overwrite the pair's record in place, or append
// a new one with its TOC record.
#include "record_place.h"
#include "store.h"
#include "store_lock.h"

#include "boundary/config.h"
#include "log/log.h"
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

// What the TOC record of a known key names in the DB file.
enum { NAMES_NOTHING = 0, NAMES_RECORD = 1, UNREADABLE = -1 };

// NAMES_RECORD when a whole valid upload record with the key lies at ofs,
// on the grid or off it, inside a DB file that ends at end (its contents in
// *rec); else NAMES_NOTHING, or UNREADABLE when the record could not be read
// (logged).
int record_named(int upload_db_fd, std::int32_t ofs, std::int64_t end, const save_request* r, upload_record* rec)
{
    if (!kelo_record_within(ofs, UPLOAD_RECORD_SIZE, end)) return NAMES_NOTHING;
    // Read through the save's own descriptor, in place.
    int fd = kelo_store_plain() ? kelo_open_upload_db(1) : upload_db_fd;
    if (fd < 0) return UNREADABLE;
    unsigned char buf[UPLOAD_RECORD_SIZE] = {0};
    std::int64_t n = plat.pread(fd, buf, sizeof buf, ofs);
    if (n != static_cast<std::int64_t>(sizeof buf))
        kelo_write_db_log(0, KELO_W("ERROR: Cannot read Upload Record at ofs %lu, hash:|%s|\n"),
                          static_cast<std::uint32_t>(ofs), r->hh_wide);
    if (fd != upload_db_fd) plat.close(fd);
    if (n != static_cast<std::int64_t>(sizeof buf)) return UNREADABLE;
    kelo_decode_upload_record(buf, rec);
    return kelo_upload_record_valid(rec) && kelo_hash_equals(rec->hash, r->hh) ? NAMES_RECORD : NAMES_NOTHING;
}

// The save under the exclusive lock. The TOC descriptor it opens is left in
// *toc_fd, for the caller to close.
int save_locked(int upload_db_fd, const save_request* r, int* toc_fd, int names_fd)
{
    std::int64_t toc_at = 0;
    int toc_read = 1;
    std::int32_t found = kelo_toc_lookup(r->hh, &toc_at, &toc_read);
    // Not found in a TOC file that could not be read, the key may be in it
    // all the same: a second TOC record of it would never be found.
    if (toc_at == 0 && !toc_read) return 0;
    std::int64_t end = plat.seek(upload_db_fd, 0, PLAT_SEEK_END);
    if (end < 0) {
        kelo_write_db_log(0, seek_end_failed, r->hh_wide);
        return 0;
    }
    int is_new = toc_at == 0;
    int in_place = 0;
    std::int32_t old_names[2] = {0, 0};
    if (!is_new) {
        upload_record old;
        int named = record_named(upload_db_fd, found, end, r, &old);
        if (named == UNREADABLE) return 0;
        if (named == NAMES_RECORD) {
            if (!kelo_record_is_pair(&old, r->local, r->local8, r->remote, r->local_key, r->remote_key, names_fd)) {
                kelo_write_db_log(0,
                                  KELO_W("ERROR: Upload Record at ofs %ld belongs to another pair, save refused for "
                                         "%s-%S hash:%S\n"),
                                  found, r->local, r->remote, r->hh);
                return 0;
            }
            in_place = 1;
            old_names[0] = old.local_name_ofs;
            old_names[1] = old.remote_name_ofs;
        } else {
            // Written through, it could overwrite another key's record or
            // grow the file to whatever size a damaged record names.
            kelo_write_db_log(0, KELO_W("ERROR: TOC Record at ofs %ld names no upload record of hash:%S at ofs %ld\n"),
                              static_cast<std::int32_t>(toc_at), r->hh, found);
        }
    }

    std::int64_t ofs = found, toc_ofs = -1;
    if (!in_place) {
        // Refuse before anything is written when a new record could not be
        // named by a position.
        if (kelo_append_position(upload_db_fd, upload_db_path, end, UPLOAD_RECORD_SIZE, DB_LAST_UPLOAD_POSITION,
                                 &ofs) != KELO_APPEND_OK)
            return 0;
        // Without its TOC record a new upload record could never be found.
        if (is_new) {
            // One seek finds the end and leaves the descriptor there.
            *toc_fd = kelo_open_db_file_at(upload_toc_path, 0, 0);
            if (*toc_fd < 0 || kelo_append_position(*toc_fd, upload_toc_path, plat.seek(*toc_fd, 0, PLAT_SEEK_END),
                                                    TOC_RECORD_SIZE, DB_MAX_POSITION, &toc_ofs) != KELO_APPEND_OK)
                return 0;
        }
    }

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
    int keep_local = in_place && kelo_name_record_holds(names_fd, old_names[0], r->local_key);
    int keep_remote = in_place && kelo_name_record_holds(names_fd, old_names[1], r->remote_key);
    if (keep_local) db_rec.local_name_ofs = old_names[0];
    if (keep_remote) db_rec.remote_name_ofs = old_names[1];
    if ((!keep_local && !kelo_store_name_record(r->local, 0, r->local_key, &db_rec.local_name_ofs, names_fd)) ||
        (!keep_remote && !kelo_store_name_record(r->remote, 1, r->remote_key, &db_rec.remote_name_ofs, names_fd)))
        return 0;

    unsigned char buf[UPLOAD_RECORD_SIZE];
    kelo_encode_upload_record(&db_rec, buf);
    // In place, written where it lies: no seek to fail or to pay for. An
    // append goes to the end found under the lock; the check's read may have
    // moved the descriptor (Windows' positioned reads do).
    if (!in_place && plat.seek(upload_db_fd, ofs, PLAT_SEEK_SET) != ofs) {
        kelo_write_db_log(0, seek_end_failed, r->hh_wide);
        return 0;
    }
    std::int64_t written =
        in_place ? plat.pwrite(upload_db_fd, buf, sizeof buf, ofs) : plat.write(upload_db_fd, buf, sizeof buf);
    std::int32_t pos = static_cast<std::int32_t>(ofs);
    kelo_write_db_log(1, KELO_W("Saved Upload Record for %s-%S hash:%S, ofs:%ld\n"), r->local, r->remote, r->hh, pos);
    if (written != static_cast<std::int64_t>(sizeof buf)) {
        kelo_write_db_log(0, write_failed, pos);
        // A partial record overwritten in place stays; a partial append is
        // cut off so that later appends keep the grid.
        if (!in_place) kelo_undo_short_append(upload_db_fd, upload_db_path, ofs, written, sizeof buf);
        return 0;
    }
    if (in_place) return 1;

    int toc_whole;
    if (is_new) {
        toc_whole = kelo_append_toc_record(*toc_fd, toc_ofs, r->hh, pos);
    } else {
        toc_ofs = toc_at;
        *toc_fd = kelo_open_toc_db(0);
        toc_whole = kelo_repoint_toc_record(*toc_fd, toc_at, r->hh, pos);
    }
    std::int32_t toc_pos = static_cast<std::int32_t>(toc_ofs);
    kelo_write_db_log(1, KELO_W("Saved TOC Record for %s-%S hash:%S, ofs:%ld\n"), r->local, r->remote, r->hh, toc_pos);
    if (!toc_whole) {
        kelo_write_db_log(0, write_failed, toc_pos);
        // Unnamed by any TOC record, the upload record would only be found
        // by a check, as damage.
        kelo_cut_back(upload_db_fd, upload_db_path, ofs);
        return 0;
    }
    return 1;
}

} // namespace

int kelo_store_save(std::uint64_t upload_time, std::uint64_t mod_time, std::uint64_t file_size, std::uint64_t aux1,
                    std::uint64_t aux2, const kelo_wide* local_path, const char* remote_path)
{
    if (!local_path || !local_path[0]) {
        kelo_write_db_log(0, KELO_W("ERROR: NULL Local Path, save_upload_record failed\n"));
        return 0;
    }
    if (!remote_path || !remote_path[0]) {
        kelo_write_db_log(0, KELO_W("ERROR: NULL Remote Path, save_upload_record failed\n"));
        return 0;
    }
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
    if (!kelo_pair_keys(local_path, remote_path, r.local8, r.hh, r.local_key, r.remote_key)) return 0;
    kelo_hash_wide(r.hh, r.hh_wide);

    // The end is sought under the lock, and every write names its place.
    int upload_db_fd = kelo_open_db_file_at(upload_db_path, 0, 0);
    if (upload_db_fd < 0) {
        kelo_write_db_log(0, KELO_W("Bad upload_db_fd!\n"));
        return 0;
    }
    // From the TOC scan to the TOC write no other save may run, or two
    // could append at one position or register one key twice.
    if (!kelo_lock_store_for_save(upload_db_fd)) {
        kelo_close_written(upload_db_fd, upload_db_path);
        return 0;
    }
    int toc_fd = -1;
    // One read-only descriptor of the names file for the pair check and the
    // names lookups; where it cannot be had, each opens its own as before.
    int names_fd = kelo_store_plain() ? -1 : plat.open(upload_names_path, PLAT_READ_ONLY);
    kelo_name_memo_begin(names_fd);
    int saved = save_locked(upload_db_fd, &r, &toc_fd, names_fd);
    kelo_name_memo_end();
    if (names_fd >= 0) plat.close(names_fd);
    // What the system reports only at close fails the save too.
    if (toc_fd >= 0 && !kelo_close_written(toc_fd, upload_toc_path)) saved = 0;
    if (!kelo_unlock_written_store(upload_db_fd)) saved = 0;
    return saved;
}
