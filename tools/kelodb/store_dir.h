// The configuration directory a command works on, and the library's log in it.
#ifndef KELODB_STORE_DIR_H
#define KELODB_STORE_DIR_H

#include "kelodb.h"
#include "text.h"

#include "KELODesktopDB.h"
#include "store/result.h"

#include <cstdint>
#include <string>

// The LOCAL argument (the first positional one) as the library's wide
// string. Returns 1, or 0 after reporting on stderr that it is not UTF-8.
int kelodb_local_arg(const kelodb_args& a, kelodb_wstr* local);

// Configures the library for --dir with the given log threshold (-1 keeps the
// log untouched). One rule for every command that reads a store: a directory
// without one (a regular file given as --dir included) is "no store here".
// Returns 1, or 0 after reporting why on stderr (exit status KELODB_ERROR).
int kelodb_use_dir(const kelodb_args& a, int log_level, int needs_store = 1);

// Around the library's calls (from kelodb_use_dir on): what the library
// would print on stderr because it could not write its log is held back,
// and said once here, in the tool's words, as a warning. Returns 1 when the
// log could not be written.
int kelodb_release_library_stderr(const char* cmd);

// After a call that came to r: when the store's lock was refused, says so
// on stderr and returns 1 (the command exits KELODB_ERROR).
int kelodb_lock_refused(const char* cmd, kelo_result r);
// After the exclusive store lock could not be taken (r): says why on
// stderr, with more (such as "; the log says why") at the end.
void kelodb_cannot_lock(const char* cmd, kelo_result r, const std::string& more = std::string());

// What a failed library call came to, in the tool's words.
std::string kelodb_why(kelo_result r);

// A file's name inside the directory (KELO_FILE_DB, ...), as UTF-8.
std::string kelodb_file_name(int file);

// "cannot open FILE" and "cannot read FILE", with the system's reason when
// it gives one now ("cannot open KELO_UPLOAD_TOC.db: Is a directory"). The
// store's result names the file but not the system's words, so the file is
// opened (and, for a read, read through) again to ask.
std::string kelodb_cannot_open(int file);
std::string kelodb_cannot_read(int file);

// The system's words for the last error a call failed with, as ": words"
// ("" when it gave none): asked at once, before another call fails.
std::string kelodb_last_system_words();

// The log's length now, to find what an operation adds to it.
std::int64_t kelodb_log_mark();
// The log's text after mark.
std::string kelodb_log_since(std::int64_t mark);

#endif
