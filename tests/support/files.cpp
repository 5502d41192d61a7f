/*
 * Converts between UTF-8, paths and the library's wide strings and moves whole files as bytes,
 * with the standard library doing the work except where release_greeting needs the platform's own
 * deallocator.
 */
#include "files.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

wstr W(const std::string& utf8)
{
    std::u16string u = fs::u8path(utf8).u16string();
    return wstr(u.begin(), u.end());
}

wstr wide_path(const fs::path& p)
{
    std::u16string u = p.u16string();
    return wstr(u.begin(), u.end());
}

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string native_text(const std::string& lf_text)
{
    // Where the separator is a backslash, each "\n" gains a "\r" before it, so "a\nb\n" becomes
    // "a\r\nb\r\n"; elsewhere the text returns unchanged.
    if (fs::path::preferred_separator != '\\') return lf_text;
    std::string out;
    for (char c : lf_text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool release_greeting(char* greeting)
{
#if defined(_WIN32)
    return HeapFree(GetProcessHeap(), 0, greeting) != 0;
#else
    std::free(greeting);
    return true;
#endif
}
