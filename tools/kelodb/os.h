// The few things the tool needs from the system that the library's platform
// layer does not offer. One implementation per system, picked by CMake.
#ifndef KELODB_OS_H
#define KELODB_OS_H

#include "KELODesktopDB.h"

#include <string>

// 1 when standard error is a terminal (progress is shown only there).
int kelodb_stderr_is_terminal();

// Text with "\n" line ends as the system's text files hold it ("\r\n" on
// Windows), for printing a text file's bytes from the text written to it.
std::string kelodb_native_text(const std::string& lf_text);

// An environment variable as UTF-8. Returns 1, or 0 when it is not set.
int kelodb_getenv(const char* name, std::string* out);

// Makes a directory. Returns 1, or 0 when it cannot be made (it exists, say).
int kelodb_make_dir(const kelo_wide* path);
// Removes a file, or an empty directory. Returns 1 done, 0 failed.
int kelodb_remove_file(const kelo_wide* path);
int kelodb_remove_dir(const kelo_wide* path);

// From here on files the tool creates are readable by their owner alone
// (umask 077 on POSIX; nothing on Windows, whose files inherit their
// folder's access list), so that a store's new files are never wider than
// the old ones before their bits are copied over.
void kelodb_create_private();

#endif
