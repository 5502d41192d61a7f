// Finishing a compaction that was committed and then stopped: see the
// protocol in compact_files.h.
#include "compact_files.h"

#include "boundary/config.h"
#include "platform/platform.h"
#include "result.h"

#include <cstdint>
#include <vector>

const kelo_wide* kelo_compact_name(int file)
{
    if (file == KELO_FILE_DB) return KELO_W("KELO_UPLOAD_DB.db.compact");
    if (file == KELO_FILE_TOC) return KELO_W("KELO_UPLOAD_TOC.db.compact");
    return KELO_W("KELO_UPLOAD_NAMES.db.compact");
}

int kelo_compact_path(const kelo_wide* name, kelo_wide* out)
{
    return kelo_derive_path(config_dir, name, out);
}

int kelo_compaction_committed()
{
    kelo_wide path[KELO_PATH_UNITS];
    return kelo_compact_path(kelo_compact_name(KELO_FILE_DB), path) && plat.exists(path);
}

namespace {

// Writes the committed DB file's bytes over the DB file, in place, and cuts
// it to their length: the DB file keeps its identity, and with it the lock
// that waiting calls hold or wait for (Windows renames nothing over a file
// that others hold open). Done again whole when stopped half-way.
int copy_into_db(const kelo_wide* from)
{
    int in = plat.open(from, PLAT_READ_ONLY);
    if (in < 0) return 0;
    int out = plat.open(upload_db_path, PLAT_READ_WRITE);
    int ok = out >= 0;
    std::vector<unsigned char> buf(1 << 20);
    std::int64_t at = 0;
    while (ok) {
        std::int64_t n = plat.pread(in, buf.data(), buf.size(), at);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = plat.pwrite(out, buf.data(), static_cast<std::size_t>(n), at) == n;
        at += n;
    }
    if (ok) ok = plat.truncate(out, at) && plat.sync(out);
    if (out >= 0 && !plat.close(out)) ok = 0;
    plat.close(in);
    return ok;
}

} // namespace

int kelo_compaction_put_in_place()
{
    const int order[] = {KELO_FILE_NAMES, KELO_FILE_TOC};
    const kelo_wide* to[] = {upload_names_path, upload_toc_path};
    for (int i = 0; i < 2; i++) {
        kelo_wide from[KELO_PATH_UNITS];
        if (!kelo_compact_path(kelo_compact_name(order[i]), from)) return 0;
        // Renamed already by the compaction or another call.
        if (!plat.exists(from)) continue;
        if (!plat.rename(from, to[i])) return 0;
    }
    kelo_wide db_new[KELO_PATH_UNITS], done[KELO_PATH_UNITS];
    if (!kelo_compact_path(kelo_compact_name(KELO_FILE_DB), db_new) ||
        !kelo_compact_path(KELO_COMPACT_DB_BUILDING, done))
        return 0;
    // The names and TOC files are in place, and on the disk, before the DB
    // file changes; the commit goes last, by a rename to a leftover's name
    // (the library removes no file) that the next compact or repair removes.
    if (!plat.sync_dir(config_dir) || !copy_into_db(db_new)) return 0;
    return plat.rename(db_new, done) && plat.sync_dir(config_dir);
}
