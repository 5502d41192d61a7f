/*
 * Saves and looks up the upload record of a local and remote path pair, one plain step after
 * another, on top of the library's store functions. A save takes the store lock, finds the pair's
 * TOC entry by key, and then either overwrites the record that entry names or appends a new one.
 * Path names are written before the record and the record before its TOC entry, so an entry is not
 * made to point at something still unwritten. A lookup goes the other way under the read lock,
 * from key to TOC offset to record, and checks the record before it believes it.
 */
#include "plain_store.h"

#include "boundary/config.h"
#include "key/key.h"
#include "log/log.h"
#include "platform/platform.h"
#include "store/operations.h"
#include "store/store.h"
#include "store/store_lock.h"

#include <cstring>

namespace {

const kelo_wide* const write_failed = KELO_W("ERROR: Writing Upload Record into DB file failed, ofs:%ld\n");
const kelo_wide* const seek_end_failed = KELO_W("ERROR: DB lseek to SEEK_END failed, hash:|%s|\n");
const kelo_wide* const no_record = KELO_W("NO RECORD FOR %s ==> %S, hash:%S\n");

// Everything one save needs, passed down from plain_save. local and remote are borrowed from its
// caller and must outlive the save. local8 starts out unset, so it may be read only after
// kelo_pair_keys has succeeded.
struct pair_save {
    std::uint64_t upload_time, mod_time, file_size, aux1, aux2;
    const kelo_wide* local;
    const char* remote;
    char key[KELO_KEY_FIELD] = {};
    kelo_wide key_wide[KELO_KEY_FIELD + 1] = {};
    char local8[KELO_MAX_LOCAL_UTF8 + 1];
    char local_key[KELO_KEY_FIELD] = {};
    char remote_key[KELO_KEY_FIELD] = {};
};

// 1: a valid record of the key lies wholly inside the file at ofs, on the
// grid or off it (in *rec); 0: none does; -1: it could not be read. Read
// through a descriptor of its own.
int named_record(std::int32_t ofs, std::int64_t end, const pair_save* s, upload_record* rec)
{
    // The whole record has to fit before end: with end = 1000, offset 872 is the last one accepted
    // and 873 is refused.
    if (ofs < DB_FIRST_RECORD || ofs > end - 128) return 0;
    int fd = kelo_open_upload_db(1);
    if (fd < 0) return -1;
    unsigned char buf[UPLOAD_RECORD_SIZE] = {0};
    std::int64_t n = plat.pread(fd, buf, sizeof buf, ofs);
    // A short read counts as unreadable (-1), not as absent (0). The caller then gives up instead
    // of appending a second record and repointing the TOC because of a passing read error.
    if (n != 128)
        kelo_write_db_log(0, KELO_W("ERROR: Cannot read Upload Record at ofs %lu, hash:|%s|\n"),
                          static_cast<std::uint32_t>(ofs), s->key_wide);
    plat.close(fd);
    if (n != 128) return -1;
    kelo_decode_upload_record(buf, rec);
    // A valid record with another key also gives 0, so the caller does not overwrite a record that
    // belongs to a different key.
    return kelo_upload_record_valid(rec) && kelo_hash_equals(rec->hash, s->key) ? 1 : 0;
}

// Writes the record at ofs, after its paths (in place: those of the record
// old there that still hold them); 1 when whole.
// Stores a path with a descriptor of its own for the append, closed at once.
int plain_store_name(const void* path, int is_remote, const char* key, std::int32_t* pos)
{
    kelo_name_append ap = {-1, -1};
    kelo_result r = kelo_store_name_record(path, is_remote, key, pos, -1, &ap);
    // The close stands first because && would skip it after a failed store and leave the
    // descriptors open. A failed close makes the whole step fail.
    return kelo_name_append_close(&ap) && kelo_is_ok(r);
}

int write_record(int db_fd, const pair_save* s, std::int64_t ofs, int in_place, const upload_record* old = nullptr)
{
    upload_record rec;
    std::memset(&rec, 0, sizeof rec);
    rec.id1 = rec.id2 = DB_MAGIC;
    std::memcpy(rec.tag, "XXXX", 4);
    std::memcpy(rec.end_tag, "YYYY", 4);
    // An upload time of 0 means now.
    rec.upload_time = s->upload_time ? s->upload_time : plat.now();
    rec.mod_time = s->mod_time;
    rec.file_size = s->file_size;
    rec.aux1 = s->aux1;
    rec.aux2 = s->aux2;
    std::memcpy(rec.hash, s->key, KELO_KEY_FIELD);
    // A name already stored for the old record is reused if its offset still holds the same path
    // key, so saving the same pair again does not append its names again. Without an old record
    // both names are stored.
    int keep_local = old && kelo_name_record_holds(-1, old->local_name_ofs, s->local_key);
    int keep_remote = old && kelo_name_record_holds(-1, old->remote_name_ofs, s->remote_key);
    if (keep_local) rec.local_name_ofs = old->local_name_ofs;
    if (keep_remote) rec.remote_name_ofs = old->remote_name_ofs;
    // A name that cannot be stored ends the save here, before the record itself is touched.
    if ((!keep_local && !plain_store_name(s->local, 0, s->local_key, &rec.local_name_ofs)) ||
        (!keep_remote && !plain_store_name(s->remote, 1, s->remote_key, &rec.remote_name_ofs)))
        return 0;
    unsigned char buf[UPLOAD_RECORD_SIZE];
    kelo_encode_upload_record(&rec, buf);
    // An append goes on only if the seek lands exactly on ofs, because ofs is the position the TOC
    // entry will hold.
    if (!in_place && plat.seek(db_fd, ofs, PLAT_SEEK_SET) != ofs) {
        kelo_write_db_log(0, seek_end_failed, s->key_wide);
        return 0;
    }
    std::int64_t written = in_place ? plat.pwrite(db_fd, buf, 128, ofs) : plat.write(db_fd, buf, 128);
    std::int32_t pos = static_cast<std::int32_t>(ofs);
    kelo_write_db_log(1, KELO_W("Saved Upload Record for %s-%S hash:%S, ofs:%ld\n"), s->local, s->remote, s->key, pos);
    if (written == 128) return 1;
    kelo_write_db_log(0, write_failed, pos);
    // Only an append is taken back: if 50 of 128 bytes were written at ofs, the file has a partial
    // record at its end. A write in place has added nothing that could be cut off.
    if (!in_place) kelo_undo_short_append(db_fd, upload_db_path, ofs, written, 128);
    return 0;
}

// Ends a save whose record is already in the DB file. If the TOC entry was not written whole, the
// DB is cut back to ofs, so no record stays behind that the TOC does not name. toc_ofs serves only
// the messages.
int toc_written(int db_fd, const pair_save* s, std::int64_t ofs, std::int64_t toc_ofs, int whole)
{
    std::int32_t toc_pos = static_cast<std::int32_t>(toc_ofs);
    kelo_write_db_log(1, KELO_W("Saved TOC Record for %s-%S hash:%S, ofs:%ld\n"), s->local, s->remote, s->key, toc_pos);
    if (whole) return 1;
    kelo_write_db_log(0, write_failed, toc_pos);
    kelo_cut_back(db_fd, upload_db_path, ofs);
    return 0;
}

// A failed close turns a good save into a failed one. With no open TOC descriptor, saved is passed
// through unchanged.
int close_toc(int toc_fd, int saved)
{
    if (toc_fd >= 0 && !kelo_close_written(toc_fd, upload_toc_path)) return 0;
    return saved;
}

// Expects the caller to hold the store lock, since end and the TOC hit are used long after they
// are read. A hit whose record is this pair's is overwritten in place, a hit that names no such
// record gets a new record and is repointed, and no hit appends to both files.
int save_locked(int db_fd, const pair_save* s)
{
    toc_hit hit;
    kelo_result found = kelo_find_toc_record(s->key, &hit);
    // A missing entry is normal for a first save. Any other failure stops before anything is
    // written, as the pair might have an entry that could not be read.
    if (found.code != KELO_OK && found.code != KELO_MISSING) return 0;
    std::int64_t end = plat.seek(db_fd, 0, PLAT_SEEK_END);
    if (end < 0) {
        kelo_write_db_log(0, seek_end_failed, s->key_wide);
        return 0;
    }
    if (hit.at != 0) {
        upload_record old;
        int named = named_record(hit.db_ofs, end, s, &old);
        if (named < 0) return 0;
        if (named == 0) {
            kelo_write_db_log(0, KELO_W("ERROR: TOC Record at ofs %ld names no upload record of hash:%S at ofs %ld\n"),
                              static_cast<std::int32_t>(hit.at), s->key, hit.db_ofs);
        } else if (!kelo_record_is_pair(&old, s->local, s->local8, s->remote, nullptr, nullptr, -1)) {
            // The key fits but the stored paths do not confirm this pair. Writing here would
            // destroy the other pair's record, so the save is refused.
            kelo_write_db_log(0,
                              KELO_W("ERROR: Upload Record at ofs %ld belongs to another pair, save refused for "
                                     "%s-%S hash:%S\n"),
                              hit.db_ofs, s->local, s->remote, s->key);
            return 0;
        } else {
            return write_record(db_fd, s, hit.db_ofs, 1, &old);
        }
    }
    std::int64_t ofs;
    // The position comes from kelo_append_position and not straight from end. It is checked
    // against a limit here because it is narrowed to 32 bits for the TOC below.
    if (!kelo_is_ok(kelo_append_position(db_fd, KELO_FILE_DB, end, DB_LAST_UPLOAD_POSITION, &ofs))) return 0;
    if (hit.at != 0) {
        // If this write fails, the TOC entry has not been touched and still holds its old offset.
        if (!write_record(db_fd, s, ofs, 0)) return 0;
        int toc_fd = kelo_open_toc_db(0);
        int whole = kelo_repoint_toc_record(toc_fd, hit.at, s->key, static_cast<std::int32_t>(ofs));
        return close_toc(toc_fd, toc_written(db_fd, s, ofs, hit.at, whole));
    }
    // The TOC is opened before the record is written, so a TOC that cannot be opened leaves the DB
    // file as it was.
    int toc_fd = kelo_open_for_append(upload_toc_path);
    if (toc_fd < 0) return 0;
    std::int64_t toc_ofs;
    // The chain stops at its first failure: no TOC position means no record is written, and no
    // record means no TOC entry. The TOC append is an argument of toc_written, so it has run
    // before that function judges it.
    int saved = kelo_is_ok(kelo_append_position(toc_fd, KELO_FILE_TOC, plat.seek(toc_fd, 0, PLAT_SEEK_END),
                                                DB_MAX_POSITION, &toc_ofs)) &&
                write_record(db_fd, s, ofs, 0) &&
                toc_written(db_fd, s, ofs, toc_ofs,
                            kelo_append_toc_record(toc_fd, toc_ofs, s->key, static_cast<std::int32_t>(ofs)));
    return close_toc(toc_fd, saved);
}

} // namespace

int plain_save(std::uint64_t upload_time, std::uint64_t mod_time, std::uint64_t file_size, std::uint64_t aux1,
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
    // One zero is enough to have both values queried from the local file.
    if (mod_time == 0 || file_size == 0) kelo_get_local_file_info(local_path, &mod_time, &file_size);
    pair_save s;
    s.upload_time = upload_time;
    s.mod_time = mod_time;
    s.file_size = file_size;
    s.aux1 = aux1;
    s.aux2 = aux2;
    s.local = local_path;
    s.remote = remote_path;
    if (!kelo_pair_keys(local_path, remote_path, s.local8, s.key, s.local_key, s.remote_key)) return 0;
    kelo_hash_wide(s.key, s.key_wide);
    kelo_store_fd db = kelo_store_fd_of(kelo_open_for_append(upload_db_path), upload_db_path, 1);
    if (db.fd < 0) {
        kelo_write_db_log(0, KELO_W("Bad upload_db_fd!\n"));
        return 0;
    }
    // Without the lock there is only a descriptor to close, and nothing has been written yet.
    if (!kelo_is_ok(kelo_lock_store_for_save(&db, KELO_LOCK_WAIT_MS))) {
        kelo_store_fd_close(&db);
        return 0;
    }
    int saved = save_locked(db.fd, &s);
    // The unlock runs after a failed save too, and its own failure turns a finished save into 0.
    if (!kelo_unlock_written_store(&db)) saved = 0;
    return saved;
}

namespace {

// Finds and verifies the pair's record, read through db_fd (-1: no DB file).
int find_through(int db_fd, const kelo_wide* local, const char* remote, unsigned char* out)
{
    char key[KELO_KEY_FIELD] = {0}, local_key[KELO_KEY_FIELD] = {0}, remote_key[KELO_KEY_FIELD] = {0};
    char local8[KELO_MAX_LOCAL_UTF8 + 1];
    const char* converted = nullptr;
    // Without a remote path there are no separate keys to build, and converted stays null for the
    // pair check below.
    if (!remote)
        kelo_path_hash(local, remote, key);
    else if (kelo_pair_keys(local, remote, local8, key, local_key, remote_key))
        converted = local8;
    std::int32_t ofs = kelo_offset_for_hash(key);
    if (ofs == 0) {
        kelo_write_db_log(1, no_record, local, remote, key);
        return 0;
    }
    // The TOC was asked first, so a pair it does not know is still logged as having no record even
    // when there is no DB file.
    if (db_fd < 0) return 0;
    std::uint32_t uofs = static_cast<std::uint32_t>(ofs);
    // A negative offset cannot be read. The message shows it unsigned, so -128 appears as
    // 4294967168.
    if (ofs < 0) {
        kelo_write_db_log(0, KELO_W("ERROR: kelo_lookup_upload_record DB lseek to ofs %lu failed, hash:|%S|\n"), uofs,
                          key);
        return 0;
    }
    unsigned char bytes[UPLOAD_RECORD_SIZE] = {0};
    // A failed read may leave part of the buffer filled, so it is zeroed again. A short read keeps
    // the zeros after its last byte. Both then face the same validity check as a full record.
    if (plat.pread(db_fd, bytes, sizeof bytes, ofs) < 0) std::memset(bytes, 0, sizeof bytes);
    upload_record rec;
    kelo_decode_upload_record(bytes, &rec);
    if (!kelo_upload_record_valid(&rec)) {
        kelo_write_db_log(0, KELO_W("ERROR: DB Record CORRUPT, hash %S has invalid record, id1 missing\n"), key);
        return 0;
    }
    if (!kelo_hash_equals(rec.hash, key)) {
        char rec_key[KELO_KEY_FIELD + 1];
        kelo_hash_text(rec.hash, rec_key);
        kelo_write_db_log(0, KELO_W("ERROR: DB Corrupt, rec [%lu]%S does not match %S\n"), uofs, rec_key, key);
        return 0;
    }
    // An equal key does not prove an equal pair, so the stored paths decide. Another pair's record
    // is logged as no record, not as damage.
    if (!kelo_record_is_pair(&rec, local, converted, remote, nullptr, nullptr, -1)) {
        kelo_write_db_log(1, no_record, local, remote, key);
        return 0;
    }
    kelo_write_db_log(1, KELO_W("RECORD FOUND %s ==> %S, hash:|%S| at ofs %lu\n"), local, remote, key, uofs);
    // out receives the encoded bytes, not the decoded struct, and only on success. It needs room
    // for UPLOAD_RECORD_SIZE bytes, or may be null.
    if (out) std::memcpy(out, bytes, sizeof bytes);
    return 1;
}

} // namespace

// Takes no lock itself; plain_lookup calls it while holding the read lock.
int plain_find_record(const kelo_wide* local, const char* remote, unsigned char* out)
{
    int fd = kelo_open_upload_db(1);
    int found = find_through(fd, local, remote, out);
    if (fd >= 0) plat.close(fd);
    return found;
}

int plain_lookup(const kelo_wide* local_path, const char* remote_path, std::uint64_t* mod_time, std::uint64_t* aux1,
                 std::uint64_t* cur_size, std::uint64_t* cur_mod_time)
{
    int lock_fd;
    if (!kelo_is_ok(kelo_lock_store_for_reading(&lock_fd, KELO_LOCK_WAIT_MS))) return 0;
    unsigned char bytes[UPLOAD_RECORD_SIZE] = {0};
    // The lock can succeed without a descriptor. The DB file is then not opened, and the search
    // runs with -1.
    int found = lock_fd >= 0 ? plain_find_record(local_path, remote_path, bytes)
                             : find_through(-1, local_path, remote_path, bytes);
    // bytes is a copy, so the store can be released before the slower query of the local file.
    kelo_unlock_store(lock_fd);
    if (found) {
        upload_record rec;
        kelo_decode_upload_record(bytes, &rec);
        if (mod_time) *mod_time = rec.mod_time;
        if (aux1) *aux1 = rec.aux1;
        // The output pointers change places here: this call takes the time first, while
        // plain_lookup lists the size first. On a miss, none of the four outputs is written.
        kelo_get_local_file_info(local_path, cur_mod_time, cur_size);
    }
    return found;
}
