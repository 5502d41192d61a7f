#include "store_repair.h"

#include "store/store.h"
#include "store/operations.h"
#include "store/store_lock.h"

#include "boundary/config.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace {

// Copies the first size bytes of the open file in into a new file at to: a
// copy, never a link, with in's permission bits before any byte is in it.
int copy_to(int in, std::int64_t size, const kelo_wide* to)
{
    int out = plat.open(to, PLAT_CREATE_NEW);
    if (out < 0) return 0;
    std::vector<unsigned char> buf(1 << 20);
    int ok = plat.same_permissions(in, out) && plat.seek(in, 0, PLAT_SEEK_SET) == 0;
    for (std::int64_t left = size; ok && left > 0;) {
        std::size_t n = left < static_cast<std::int64_t>(buf.size()) ? static_cast<std::size_t>(left) : buf.size();
        ok = plat.read(in, buf.data(), n) == static_cast<std::int64_t>(n) &&
             plat.write(out, buf.data(), n) == static_cast<std::int64_t>(n);
        left -= static_cast<std::int64_t>(n);
    }
    // On the disk before the backup folder gets its final name.
    if (ok && !plat.sync(out)) ok = 0;
    if (!plat.close(out)) ok = 0;
    return ok;
}

} // namespace

kelo_result kelo_repair_under_lock(int (*work)(kelo_examine_store* s, void* ctx), void* ctx, int* work_result)
{
    int lock_fd;
    kelo_result locked = kelo_lock_store_exclusive(&lock_fd, KELO_LOCK_WAIT_MS);
    if (!kelo_is_ok(locked)) return locked;
    if (lock_fd < 0) return kelo_fail(KELO_MISSING, KELO_FILE_DB);
    kelo_result result = kelo_with_store_files(work, ctx, work_result);
    kelo_unlock_store(lock_fd);
    return result;
}

kelo_result kelo_repair_copy_files(const kelo_examine_store* s, const kelo_wide* folder)
{
    for (int file = 0; file < KELO_STORE_FILES; file++) {
        const kelo_examine_file& f = s->file[file];
        if (!f.present) continue;
        kelo_wide to[KELO_PATH_UNITS];
        if (!kelo_derive_path(folder, kelo_file_name(file), to) || !copy_to(f.fd, f.size, to))
            return kelo_fail(KELO_CANNOT_WRITE, file);
    }
    return kelo_ok();
}

kelo_result kelo_repair_mend_file(int file, int header, std::int64_t cut_to)
{
    int fd = kelo_keep_if_ours(plat.open(kelo_store_file_path(file), PLAT_READ_WRITE_CREATE));
    if (fd < 0) return kelo_fail(KELO_CANNOT_WRITE, file);
    int ok = cut_to < 0 || plat.truncate(fd, cut_to);
    if (ok && header) {
        unsigned char mg[DB_HEADER_SIZE];
        kelo_put_u32(mg, DB_MAGIC);
        ok = plat.seek(fd, 0, PLAT_SEEK_SET) == 0 && plat.write(fd, mg, sizeof mg) == DB_HEADER_SIZE;
    }
    if (!plat.close(fd)) ok = 0;
    return ok ? kelo_ok() : kelo_fail(KELO_CANNOT_WRITE, file);
}

kelo_result kelo_repair_clear_names(const std::int64_t* pos, std::size_t n)
{
    int fd = kelo_keep_if_ours(plat.open(upload_db_path, PLAT_READ_WRITE));
    if (fd < 0) return kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_DB);
    int ok = 1;
    for (std::size_t i = 0; ok && i < n; i++) {
        unsigned char rec[UPLOAD_RECORD_SIZE];
        ok = plat.pread(fd, rec, sizeof rec, pos[i]) == static_cast<std::int64_t>(sizeof rec);
        if (!ok) break;
        kelo_put_u32(rec + UR_LOCAL_NAME_OFS, 0);
        kelo_put_u32(rec + UR_REMOTE_NAME_OFS, 0);
        ok = plat.pwrite(fd, rec, sizeof rec, pos[i]) == static_cast<std::int64_t>(sizeof rec);
    }
    if (!plat.close(fd)) ok = 0;
    return ok ? kelo_ok() : kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_DB);
}

namespace {

// Writes the new TOC file beside the old one and renames it over it.
int write_new_toc(kelo_examine_store* s, const unsigned char* bytes, std::size_t n)
{
    kelo_examine_file& old = s->file[KELO_FILE_TOC];
    const std::basic_string<kelo_wide> fresh = kelo_repair_new_toc_path();
    // Made new, so that nothing planted under its name is written through.
    int fd = fresh.empty() ? -1 : plat.open(fresh.c_str(), PLAT_CREATE_NEW);
    // The old TOC's permission bits, or the DB file's where there is none:
    // the new one is readable by no more users than the store was.
    const int like = old.fd >= 0 ? old.fd : s->file[KELO_FILE_DB].fd;
    int ok = fd >= 0 && (like < 0 || plat.same_permissions(like, fd));
    if (old.fd >= 0) plat.close(old.fd);
    old.fd = -1;
    if (fd < 0) return 0;
    ok = ok && plat.write(fd, bytes, n) == static_cast<std::int64_t>(n);
    // On the disk before the rename, and the rename on the disk after it:
    // a power loss then leaves the old TOC or the whole new one.
    if (ok && !plat.sync(fd)) ok = 0;
    if (!plat.close(fd)) ok = 0;
    return ok && plat.rename(fresh.c_str(), upload_toc_path) && plat.sync_dir(config_dir);
}

} // namespace

kelo_result kelo_repair_replace_toc(kelo_examine_store* s, const unsigned char* bytes, std::size_t n)
{
    return write_new_toc(s, bytes, n) ? kelo_ok() : kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_TOC);
}

std::basic_string<kelo_wide> kelo_repair_new_toc_path()
{
    kelo_wide path[KELO_PATH_UNITS];
    if (!kelo_derive_path(config_dir, KELO_W("KELO_UPLOAD_TOC.db.new"), path)) return {};
    return path;
}

int kelo_repair_rename(const kelo_wide* from, const kelo_wide* to)
{
    return plat.rename(from, to) && plat.sync_dir(config_dir);
}
