/*
 * Holds the process-wide configuration: the directory, the store and log paths derived from it,
 * and the log threshold. A new directory is first tried in local buffers, and the globals change
 * only once each path has fitted, so a refused directory leaves the previous set whole.
 */
#include "config.h"

#include <string>

// Static storage starts zeroed, so these are empty strings until a directory is set.
kelo_wide config_dir[KELO_PATH_UNITS];
kelo_wide upload_db_path[KELO_PATH_UNITS];
kelo_wide upload_toc_path[KELO_PATH_UNITS];
kelo_wide upload_names_path[KELO_PATH_UNITS];
kelo_wide upload_log_path[KELO_PATH_UNITS];
int upload_log_level = 1;

const kelo_wide* const KELO_DB_FILE_NAME = KELO_W("KELO_UPLOAD_DB.db");
const kelo_wide* const KELO_TOC_FILE_NAME = KELO_W("KELO_UPLOAD_TOC.db");
const kelo_wide* const KELO_NAMES_FILE_NAME = KELO_W("KELO_UPLOAD_NAMES.db");
const kelo_wide* const KELO_LOG_FILE_NAME = KELO_W("KELO_UPLOAD_DB.log");
const kelo_wide* const KELO_DUMP_FILE_NAME = KELO_W("KELO_UPLOAD_DB.txt");

typedef std::char_traits<kelo_wide> wide_traits;

int kelo_derive_path(const kelo_wide* dir, const kelo_wide* name, kelo_wide* out)
{
    // Lengths are in units, without terminators. The sum below adds one for the separator and one
    // for the final zero: a directory of 9 units and the names file's 20 need 31.
    std::size_t d = wide_traits::length(dir), n = wide_traits::length(name);
    // A refused path is left as an empty string, not as whatever out held before.
    out[0] = 0;
    // A cut path would name another place: refuse instead.
    if (d + 1 + n + 1 > KELO_PATH_UNITS) return 0;
    wide_traits::copy(out, dir, d);
    out[d] = plat.separator;
    wide_traits::copy(out + d + 1, name, n);
    out[d + 1 + n] = 0;
    return 1;
}

int kelo_config_set_dir(const kelo_wide* dir)
{
    if (!dir) return KELO_CONFIG_NULL_DIR;
    kelo_wide db[KELO_PATH_UNITS], toc[KELO_PATH_UNITS], names[KELO_PATH_UNITS], log[KELO_PATH_UNITS];
    kelo_wide dump[KELO_PATH_UNITS]; // formed by each dump; checked here so that it fits too
    if (!kelo_derive_path(dir, KELO_DB_FILE_NAME, db) || !kelo_derive_path(dir, KELO_TOC_FILE_NAME, toc) ||
        !kelo_derive_path(dir, KELO_NAMES_FILE_NAME, names) || !kelo_derive_path(dir, KELO_LOG_FILE_NAME, log) ||
        !kelo_derive_path(dir, KELO_DUMP_FILE_NAME, dump))
        return KELO_CONFIG_TOO_LONG;
    // The extra unit carries the terminator; the length is known to fit, since the longer derived
    // paths did.
    wide_traits::copy(config_dir, dir, wide_traits::length(dir) + 1);
    wide_traits::copy(upload_db_path, db, KELO_PATH_UNITS);
    wide_traits::copy(upload_toc_path, toc, KELO_PATH_UNITS);
    wide_traits::copy(upload_names_path, names, KELO_PATH_UNITS);
    wide_traits::copy(upload_log_path, log, KELO_PATH_UNITS);
    return KELO_CONFIG_SET;
}

void kelo_config_set_log_level(int level)
{
    upload_log_level = level;
}
