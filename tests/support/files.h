// Wide strings and whole files for tests, with nothing of the library in
// them, so that the client programs, which see only the built library, can
// use them too.
#ifndef KELO_TEST_FILES_H
#define KELO_TEST_FILES_H

#include "KELODesktopDB.h"

#include <filesystem>
#include <string>

typedef std::basic_string<kelo_wide> wstr;

// UTF-8 text as a wide string.
wstr W(const std::string& utf8);
// A filesystem path as the library's wide string.
wstr wide_path(const std::filesystem::path& p);

// The whole file as bytes; empty when it does not exist.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// Releases desktopDBMain's greeting as a client does: HeapFree on the
// process heap on Windows, free() elsewhere. True when it was released.
bool release_greeting(char* greeting);

// Text with "\n" line ends as the platform's text files hold it.
std::string native_text(const std::string& lf_text);

#endif
