// The two ways the Win32 layer reads a local file's facts: through an open
// that asks only for attributes, and, for when the file cannot be opened even
// so, by path from its directory entry. Declared apart so that tests reach
// each alone: plat.local_facts tries the second when the first is refused,
// so one way's fault would hide behind the other.
#ifndef KELO_WIN32_LOCAL_H
#define KELO_WIN32_LOCAL_H

#include "KELODesktopDB.h"

#include <cstdint>

// As plat.local_facts, through the open alone: refuses directories, devices
// and pipes. Returns a PLAT_LOCAL_ result.
int win32_local_facts_by_handle(const kelo_wide* path, std::uint64_t* write_time, std::uint64_t* size);

// As plat.local_facts, by GetFileAttributesExW: refuses directories and
// devices. Returns a PLAT_LOCAL_ result.
int win32_local_facts_by_path(const kelo_wide* path, std::uint64_t* write_time, std::uint64_t* size);

#endif
