// Bringing a compaction's backup, copied under the readers' lock, up to the
// store as the exclusive lock finds it, without copying it again: the DB
// and TOC files are compared block by block and what differs is written,
// and the names file, whose records are only ever appended, gets its new
// tail.
#include "compact.h"
#include "store_repair.h"

#include "boundary/config.h"
#include "platform/platform.h"

#include <cstring>

namespace {

const std::size_t block = 1 << 20;

int refresh_file(const kelo_examine_file& f, int file, const kelo_wide* folder)
{
    kelo_wide path[KELO_PATH_UNITS];
    if (!kelo_derive_path(folder, kelo_file_name(file), path)) return 0;
    // A file the backup has not got (created since) is copied whole.
    int out = plat.open(path, PLAT_READ_WRITE_CREATE);
    if (out < 0) return 0;
    std::int64_t had = plat.seek(out, 0, PLAT_SEEK_END);
    // A copy readable by no more users than its original.
    int ok = had >= 0 && plat.same_permissions(f.fd, out);
    std::int64_t from = file == KELO_FILE_NAMES ? had : 0;
    if (from > f.size) from = f.size;
    std::vector<unsigned char> now(block), then(block);
    for (std::int64_t at = from; ok && at < f.size;) {
        std::size_t n = static_cast<std::size_t>(f.size - at < static_cast<std::int64_t>(block) ? f.size - at : block);
        ok = plat.pread(f.fd, now.data(), n, at) == static_cast<std::int64_t>(n);
        std::int64_t got = ok && at < had ? plat.pread(out, then.data(), n, at) : 0;
        if (ok && (got != static_cast<std::int64_t>(n) || std::memcmp(now.data(), then.data(), n) != 0))
            ok = plat.pwrite(out, now.data(), n, at) == static_cast<std::int64_t>(n);
        at += static_cast<std::int64_t>(n);
    }
    if (ok && had > f.size) ok = plat.truncate(out, f.size);
    if (ok) ok = plat.sync(out);
    if (!plat.close(out)) ok = 0;
    return ok;
}

} // namespace

kelo_result kelo_compact_refresh_backup(const kelo_examine_store* s, const kelo_wide* folder)
{
    for (int file = 0; file < KELO_STORE_FILES; file++)
        if (s->file[file].present && !refresh_file(s->file[file], file, folder))
            return kelo_fail(KELO_CANNOT_WRITE, file);
    return kelo_ok();
}
