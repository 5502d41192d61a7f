// KELODesktopDB: remembers which local files a desktop client uploaded, where
// to, and in what state. One 128-byte upload record per (local path, remote
// path) pair, kept in three store files inside a configuration directory.
#ifndef KELODESKTOPDB_H
#define KELODESKTOPDB_H

#include <cstdint>

// A wide string is NUL-terminated UTF-16: wchar_t on Windows, char16_t
// elsewhere. KELO_W("text") writes a literal of that type.
// KELO_CALL fixes the calling convention, so that a client whose compiler
// defaults to another one (/Gv, vectorcall) imports the names the DLL exports.
#if defined(_WIN32)
typedef wchar_t kelo_wide;
#define KELO_W(s) L##s
#define KELO_API
#define KELO_CALL __cdecl
#else
typedef char16_t kelo_wide;
#define KELO_W(s) u##s
#define KELO_API __attribute__((visibility("default")))
#define KELO_CALL
#endif

// Names the configuration directory; derives the store, log and dump paths
// from it. Creates nothing. Always returns 0; a null or over-long directory is
// logged and leaves the previous configuration in place.
KELO_API int KELO_CALL set_upload_db_config_dir(const kelo_wide* dir);

// Sets the log threshold: messages of level <= level are written (0 failures,
// 1 progress). Returns the level given.
KELO_API int KELO_CALL set_upload_db_log_level(int level);

// Appends the client's own line, verbatim plus a line end, to the log file,
// whatever the threshold. Returns 1 when written, 0 otherwise.
KELO_API int KELO_CALL kelo_write_db_logstring(const kelo_wide* line);

// Saves (or overwrites) the upload record of the pair. A zero mod_time or
// file_size is completed from the local file; a zero upload_time becomes now.
// Returns 1 when saved, 0 otherwise.
KELO_API int KELO_CALL kelo_save_upload_record_for(std::uint64_t upload_time, std::uint64_t mod_time,
                                                   std::uint64_t file_size, std::uint64_t aux1, std::uint64_t aux2,
                                                   const kelo_wide* local_path, const char* remote_path);

// Looks the pair up. Returns 1 when found, with the stored modification time
// and aux1 and the local file's current size and modification time delivered
// through the non-null pointers; returns 0 and touches nothing otherwise.
KELO_API int KELO_CALL kelo_lookup_upload_record_l(const kelo_wide* local_path, const char* remote_path,
                                                   std::uint64_t* mod_time, std::uint64_t* aux1,
                                                   std::uint64_t* cur_size, std::uint64_t* cur_mod_time);

// Writes a readable dump of the whole store to KELO_UPLOAD_DB.txt in the
// configuration directory. Always returns 0.
KELO_API int KELO_CALL kelo_dump_upload_db(int unused);

// Returns a zero-filled 1024-byte buffer holding "Hello KELO Desktop World,
// arg:N", or null. The caller owns it. On Windows it comes from the process
// heap: release it with HeapFree(GetProcessHeap(), 0, p), which works with any
// runtime (free() only in a client on the UCRT, not on msvcrt or MinGW's
// default). Elsewhere release it with free().
KELO_API char* KELO_CALL desktopDBMain(int arg);

#endif
