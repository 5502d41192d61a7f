// The second way the Win32 layer reads a local file's facts, for when the
// file cannot be opened even for its attributes: by path, from its directory
// entry. Declared apart so that tests reach it, since the first way opens
// every file that Wine has.
#ifndef KELO_WIN32_LOCAL_H
#define KELO_WIN32_LOCAL_H

#include "KELODesktopDB.h"

#include <cstdint>

// As plat.local_facts, by GetFileAttributesExW: refuses directories and
// devices. Returns a PLAT_LOCAL_ result.
int win32_local_facts_by_path(const kelo_wide* path, std::uint64_t* write_time, std::uint64_t* size);

#endif
