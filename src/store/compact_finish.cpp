// Finishing a compaction that was committed and then stopped: see the
// protocol in compact_files.h.
#include "compact_files.h"

#include "boundary/config.h"
#include "platform/platform.h"
#include "result.h"

#include <cstring>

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

int kelo_compaction_put_in_place()
{
    const int order[] = {KELO_FILE_NAMES, KELO_FILE_TOC, KELO_FILE_DB};
    const kelo_wide* to[] = {upload_names_path, upload_toc_path, upload_db_path};
    for (int i = 0; i < 3; i++) {
        kelo_wide from[KELO_PATH_UNITS];
        if (!kelo_compact_path(kelo_compact_name(order[i]), from)) return 0;
        // Renamed already by the compaction or another call.
        if (!plat.exists(from)) continue;
        if (!plat.rename(from, to[i])) return 0;
    }
    return plat.sync_dir(config_dir);
}
