// Saving an upload record: overwrite the pair's record in place, or append
// a new one with its TOC record.
#include "store.h"
#include "scan_cache.h"
#include "store_lock.h"

#include "boundary/config.h"
#include "log/log.h"
#include "platform/platform.h"

#include <cstring>

namespace {

const kelo_wide* const write_failed = KELO_W("ERROR: Writing Upload Record into DB file failed, ofs:%ld\n");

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

    char hh[KELO_KEY_FIELD] = {0};
    // A pair without a key could never be found again (the hasher has said why).
    if (!kelo_path_hash(local_path, remote_path, hh)) return 0;
    kelo_wide hh_wide[KELO_KEY_FIELD + 1];
    kelo_hash_wide(hh, hh_wide);

    int upload_db_fd = kelo_open_upload_db(0);
    if (upload_db_fd < 0) {
        kelo_write_db_log(0, KELO_W("Bad upload_db_fd!\n"));
        return 0;
    }
    // From the TOC scan to the TOC append no other save may run, or two
    // could append at one position or register one key twice.
    if (!kelo_lock_store_for_save(upload_db_fd)) {
        plat.close(upload_db_fd);
        return 0;
    }

    std::int32_t found = kelo_offset_for_hash(hh);
    int is_new = found <= 0;
    int toc_fd = -1;
    std::int64_t ofs, toc_ofs = -1;
    if (is_new) {
        ofs = plat.seek(upload_db_fd, 0, PLAT_SEEK_END);
        if (ofs < 0) {
            kelo_write_db_log(0, KELO_W("ERROR: DB lseek to SEEK_END failed, hash:|%s|\n"), hh_wide);
            kelo_unlock_store(upload_db_fd);
            return 0;
        }
        // Refuse before anything is written when either new record could not
        // be named by a position.
        if (!kelo_append_allowed(upload_db_path, ofs)) {
            kelo_unlock_store(upload_db_fd);
            return 0;
        }
        toc_fd = kelo_open_toc_db(0);
        if (toc_fd >= 0) {
            toc_ofs =
                kelo_cut_partial_tail(toc_fd, upload_toc_path, plat.seek(toc_fd, 0, PLAT_SEEK_CUR), TOC_RECORD_SIZE);
            if (!kelo_append_allowed(upload_toc_path, toc_ofs)) {
                plat.close(toc_fd);
                kelo_unlock_store(upload_db_fd);
                return 0;
            }
        }
    } else {
        // Overwriting at a position past the DB file's records would grow the
        // file to whatever size a damaged TOC record names.
        plat_file_facts db_facts;
        if (!plat.facts(upload_db_fd, &db_facts) ||
            found > db_facts.size - static_cast<std::int64_t>(UPLOAD_RECORD_SIZE)) {
            kelo_write_db_log(0,
                              KELO_W("ERROR: Upload Record at ofs %ld is past the end of the DB file, save refused for "
                                     "%s-%S hash:%S\n"),
                              found, local_path, remote_path, hh);
            kelo_unlock_store(upload_db_fd);
            return 0;
        }
        if (!kelo_position_is_pair(found, local_path, remote_path)) {
            kelo_write_db_log(0,
                              KELO_W("ERROR: Upload Record at ofs %ld belongs to another pair, save refused for "
                                     "%s-%S hash:%S\n"),
                              found, local_path, remote_path, hh);
            kelo_unlock_store(upload_db_fd);
            return 0;
        }
        ofs = plat.seek(upload_db_fd, found, PLAT_SEEK_SET);
        if (ofs != found) {
            kelo_write_db_log(0, KELO_W("ERROR: DB lseek to ofs %lu failed, hash:|%s|\n"),
                              static_cast<std::uint32_t>(found), hh_wide);
            kelo_unlock_store(upload_db_fd);
            return 0;
        }
    }

    upload_record db_rec;
    std::memset(&db_rec, 0, sizeof db_rec);
    db_rec.id1 = DB_MAGIC;
    db_rec.id2 = DB_MAGIC;
    std::memcpy(db_rec.tag, "XXXX", 4);
    std::memcpy(db_rec.end_tag, "YYYY", 4);
    db_rec.upload_time = upload_time ? upload_time : plat.now();
    db_rec.mod_time = mod_time;
    db_rec.file_size = file_size;
    db_rec.aux1 = aux1;
    db_rec.aux2 = aux2;
    std::memcpy(db_rec.hash, hh, KELO_KEY_FIELD);
    db_rec.local_name_ofs = kelo_save_name_record(local_path, 0);
    db_rec.remote_name_ofs = kelo_save_name_record(remote_path, 1);

    unsigned char buf[UPLOAD_RECORD_SIZE];
    kelo_encode_upload_record(&db_rec, buf);
    std::int64_t written = plat.write(upload_db_fd, buf, sizeof buf);
    std::int32_t pos = static_cast<std::int32_t>(ofs);
    kelo_write_db_log(1, KELO_W("Saved Upload Record for %s-%S hash:%S, ofs:%ld\n"), local_path, remote_path, hh, pos);
    if (written != static_cast<std::int64_t>(sizeof buf)) {
        kelo_write_db_log(0, write_failed, pos);
        // A partial record overwritten in place stays; a partial append is
        // cut off so that later appends keep the grid.
        if (is_new) kelo_undo_short_append(upload_db_fd, upload_db_path, ofs, written, sizeof buf);
        kelo_unlock_store(upload_db_fd);
        if (toc_fd >= 0) plat.close(toc_fd);
        return 0;
    }
    if (!is_new) {
        kelo_unlock_store(upload_db_fd);
        return 1;
    }

    // Without its TOC record the new upload record can never be found.
    if (toc_fd < 0) {
        kelo_unlock_store(upload_db_fd);
        return 0;
    }
    toc_record toc_rec;
    std::memset(&toc_rec, 0, sizeof toc_rec);
    toc_rec.id1 = DB_MAGIC;
    toc_rec.id2 = DB_MAGIC;
    std::memcpy(toc_rec.tag, "ZZZZ", 4);
    std::memcpy(toc_rec.hash, hh, KELO_KEY_FIELD);
    toc_rec.db_ofs = pos;
    unsigned char toc_buf[TOC_RECORD_SIZE];
    kelo_encode_toc_record(&toc_rec, toc_buf);
    std::int64_t toc_written = plat.write(toc_fd, toc_buf, sizeof toc_buf);
    int toc_whole = toc_written == static_cast<std::int64_t>(sizeof toc_buf);
    if (!toc_whole) kelo_undo_short_append(toc_fd, upload_toc_path, toc_ofs, toc_written, sizeof toc_buf);
    plat.close(toc_fd);
    if (toc_whole) kelo_toc_cache_appended(toc_ofs, toc_buf);
    kelo_unlock_store(upload_db_fd);
    std::int32_t toc_pos = static_cast<std::int32_t>(toc_ofs);
    kelo_write_db_log(1, KELO_W("Saved TOC Record for %s-%S hash:%S, ofs:%ld\n"), local_path, remote_path, hh, toc_pos);
    if (!toc_whole) {
        kelo_write_db_log(0, write_failed, toc_pos);
        return 0;
    }
    return 1;
}
