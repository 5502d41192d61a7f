// The configuration directory a command works on, and the library's log in it.
#ifndef KELODB_STORE_DIR_H
#define KELODB_STORE_DIR_H

#include "kelodb.h"
#include "text.h"

#include "KELODesktopDB.h"

#include <cstdint>
#include <string>

// The LOCAL argument (the first positional one) as the library's wide
// string. Returns 1, or 0 after reporting on stderr that it is not UTF-8.
int kelodb_local_arg(const kelodb_args& a, kelodb_wstr* local);

// Configures the library for --dir with the given log threshold (-1 keeps the
// log untouched), and holds back what the library would print on stderr
// (see below). Returns 1, or 0 after reporting why on stderr.
int kelodb_use_dir(const kelodb_args& a, int log_level);

// The file names inside the directory, as UTF-8.
std::string kelodb_db_name();
std::string kelodb_toc_name();
std::string kelodb_names_name();
std::string kelodb_dump_name();

// The log's length now, to find what an operation adds to it.
std::int64_t kelodb_log_mark();
// The log's text after mark.
std::string kelodb_log_since(std::int64_t mark);

// Around a library call: what the library would print on stderr because it
// could not write its log is held back, and said once afterwards, in the
// tool's words, as a warning. Returns 1 when the log could not be written.
void kelodb_hold_library_stderr();
int kelodb_release_library_stderr(const char* cmd);

// Reads a whole file. Returns 1, or 0 when it cannot be opened or read.
int kelodb_read_whole(const kelo_wide* path, std::string* out);

#endif
