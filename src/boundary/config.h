// The process-wide configuration: the configuration directory, the paths
// derived from it, and the log threshold. A leaf: it knows only the platform
// layer. The two configuration entry points and the tool's configuration
// call are the only writers, through the setters below; everything else reads.
#ifndef KELO_CONFIG_H
#define KELO_CONFIG_H

#include "platform/platform.h"

#include <cstddef>

// Wide units in each path buffer, terminator included.
const std::size_t KELO_PATH_UNITS = 8192;

extern kelo_wide config_dir[KELO_PATH_UNITS];
extern kelo_wide upload_db_path[KELO_PATH_UNITS];
extern kelo_wide upload_toc_path[KELO_PATH_UNITS];
extern kelo_wide upload_names_path[KELO_PATH_UNITS];
extern kelo_wide upload_log_path[KELO_PATH_UNITS];
extern int upload_log_level;

// File names inside the configuration directory.
extern const kelo_wide* const KELO_DB_FILE_NAME;
extern const kelo_wide* const KELO_TOC_FILE_NAME;
extern const kelo_wide* const KELO_NAMES_FILE_NAME;
extern const kelo_wide* const KELO_LOG_FILE_NAME;
extern const kelo_wide* const KELO_DUMP_FILE_NAME;

// Joins dir, the platform's separator and name into out (KELO_PATH_UNITS
// units). Returns 1, or 0 when the result does not fit (out is then empty).
int kelo_derive_path(const kelo_wide* dir, const kelo_wide* name, kelo_wide* out);

// What kelo_config_set_dir did.
enum {
    KELO_CONFIG_SET = 1,      // the directory and its four paths are in place
    KELO_CONFIG_NULL_DIR = 2, // no directory given: nothing changed
    KELO_CONFIG_TOO_LONG = 3  // a derived path (the dump's too) would not fit: nothing changed
};

// Makes dir the configuration directory and derives the four paths from it,
// all at once or not at all. Logs nothing: the caller reports the result.
int kelo_config_set_dir(const kelo_wide* dir);

// Sets the log threshold.
void kelo_config_set_log_level(int level);

#endif
