// Loads the built shared library at run time and finds the seven entry
// points by their exported (decorated) names, as a client application does.
#ifndef KELO_CLIENT_LOADER_H
#define KELO_CLIENT_LOADER_H

#include "KELODesktopDB.h"

#include <cstdint>
#include <string>

struct kelo_entry_points {
    int (*set_upload_db_config_dir)(const kelo_wide*);
    int (*set_upload_db_log_level)(int);
    int (*kelo_write_db_logstring)(const kelo_wide*);
    int (*kelo_save_upload_record_for)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                       const kelo_wide*, const char*);
    int (*kelo_lookup_upload_record_l)(const kelo_wide*, const char*, std::uint64_t*, std::uint64_t*, std::uint64_t*,
                                       std::uint64_t*);
    int (*kelo_dump_upload_db)(int);
    char* (*desktopDBMain)(int);
};

// Fills ep from the library at path. Returns an empty string, or what failed.
std::string load_kelo(const char* path, kelo_entry_points* ep);

#endif
