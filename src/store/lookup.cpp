// Looking an upload record up again, with the local file's current facts.
#include "operations.h"
#include "scan_cache.h"
#include "store.h"
#include "store_lock.h"

#include "log/log.h"
#include "platform/platform.h"

#include <cstring>

namespace {

const kelo_wide* const no_record = KELO_W("NO RECORD FOR %s ==> %S, hash:%S\n");

} // namespace

kelo_result kelo_lookup_upload_record_fd(int db_fd, const kelo_wide* local, const char* remote, unsigned char* out)
{
    char hh[KELO_KEY_FIELD] = {0}, local_key[KELO_KEY_FIELD] = {0}, remote_key[KELO_KEY_FIELD] = {0};
    char local8[KELO_MAX_LOCAL_UTF8 + 1];
    // With the paths' own keys the pair check takes a name record of this
    // pair's path without decoding it. An empty key is reported by the TOC scan.
    const char* converted = nullptr;
    if (!remote)
        kelo_path_hash(local, remote, hh);
    else if (kelo_pair_keys(local, remote, local8, hh, local_key, remote_key))
        converted = local8;
    kelo_result toc;
    std::int32_t ofs = kelo_offset_for_hash(hh, &toc);
    if (ofs == 0) {
        kelo_write_db_log(1, no_record, local, remote, hh);
        // A TOC record that names position 0 names nothing.
        return kelo_is_ok(toc) ? kelo_fail(KELO_DAMAGED, KELO_FILE_TOC) : toc;
    }
    // Without a DB file there is nothing to read, and nothing to say.
    if (db_fd < 0) return kelo_fail(KELO_MISSING, KELO_FILE_DB);
    std::uint32_t uofs = static_cast<std::uint32_t>(ofs);
    // A negative position from the TOC file names nothing: do not read there.
    if (ofs < 0) {
        kelo_write_db_log(0, KELO_W("ERROR: kelo_lookup_upload_record DB lseek to ofs %lu failed, hash:|%S|\n"), uofs,
                          hh);
        return kelo_fail(KELO_DAMAGED, KELO_FILE_TOC);
    }
    unsigned char db_rec[UPLOAD_RECORD_SIZE] = {0};
    int unread = plat.pread(db_fd, db_rec, sizeof db_rec, ofs) < 0;
    if (unread) std::memset(db_rec, 0, sizeof db_rec);

    upload_record rec;
    kelo_decode_upload_record(db_rec, &rec);
    if (!kelo_upload_record_valid(&rec)) {
        // An unread record is reported as one found invalid, as it always was.
        kelo_write_db_log(0, KELO_W("ERROR: DB Record CORRUPT, hash %S has invalid record, id1 missing\n"), hh);
        return kelo_fail(unread ? KELO_CANNOT_READ : KELO_DAMAGED, KELO_FILE_DB);
    }
    if (!kelo_hash_equals(rec.hash, hh)) {
        char rec_hash[KELO_KEY_FIELD + 1];
        kelo_hash_text(rec.hash, rec_hash);
        kelo_write_db_log(0, KELO_W("ERROR: DB Corrupt, rec [%lu]%S does not match %S\n"), uofs, rec_hash, hh);
        return kelo_fail(KELO_DAMAGED, KELO_FILE_DB);
    }
    // Another pair whose paths join to the same text: not this pair's record.
    if (!kelo_record_is_pair(&rec, local, converted, remote, local_key, remote_key, -1)) {
        kelo_write_db_log(1, no_record, local, remote, hh);
        return kelo_fail(KELO_MISSING, KELO_FILE_DB);
    }
    kelo_write_db_log(1, KELO_W("RECORD FOUND %s ==> %S, hash:|%S| at ofs %lu\n"), local, remote, hh, uofs);
    if (out) std::memcpy(out, db_rec, sizeof db_rec);
    return kelo_ok();
}

kelo_result kelo_store_lookup(const kelo_wide* local_path, const char* remote_path, std::uint64_t* mod_time,
                              std::uint64_t* aux1, std::uint64_t* cur_size, std::uint64_t* cur_mod_time,
                              std::uint32_t lock_wait_ms)
{
    // The lock's descriptor is the one the upload record is read through.
    int db_fd;
    kelo_result locked = kelo_lock_store_for_reading(&db_fd, lock_wait_ms);
    if (!kelo_is_ok(locked)) return locked;
    // A process's first lookup: its later calls read upload records here and
    // there, and the system may bring the DB file in meanwhile.
    if (db_fd >= 0 && kelo_toc_cache_due()) plat.will_need(db_fd);
    unsigned char db_rec[UPLOAD_RECORD_SIZE] = {0};
    kelo_result found = kelo_lookup_upload_record_fd(db_fd, local_path, remote_path, db_rec);
    kelo_unlock_store(db_fd);
    if (kelo_is_ok(found)) {
        upload_record rec;
        kelo_decode_upload_record(db_rec, &rec);
        if (mod_time) *mod_time = rec.mod_time;
        if (aux1) *aux1 = rec.aux1;
        kelo_get_local_file_info(local_path, cur_mod_time, cur_size);
    }
    return found;
}
