// Windows entry: takes the command line as UTF-16 (wmain, whose wchar_t is
// the library's wide unit) so that any path survives, and hands it on as
// UTF-8 like on every other system.
#include "kelodb.h"
#include "os.h"

#include "platform/utf.h"

#include <cstdio>
#include <cstdlib>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

int kelodb_stderr_is_terminal()
{
    return _isatty(_fileno(stderr)) ? 1 : 0;
}

std::string kelodb_native_text(const std::string& lf_text)
{
    std::string out;
    out.reserve(lf_text.size() + lf_text.size() / 16);
    for (char c : lf_text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

int kelodb_getenv(const char* name, std::string* out)
{
    std::wstring wname(name, name + std::char_traits<char>::length(name));
    const wchar_t* v = _wgetenv(wname.c_str());
    if (!v) return 0;
    *out = kelo_utf8(v);
    return 1;
}

int kelodb_make_dir(const kelo_wide* path)
{
    return _wmkdir(path) == 0 ? 1 : 0;
}

int kelodb_remove_file(const kelo_wide* path)
{
    return _wunlink(path) == 0 ? 1 : 0;
}

int kelodb_remove_dir(const kelo_wide* path)
{
    return _wrmdir(path) == 0 ? 1 : 0;
}

int wmain(int argc, wchar_t** argv)
{
    // The dump is printed byte for byte: no newline translation on stdout.
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 0; i < argc; i++) args.push_back(kelo_utf8(argv[i]));
    std::vector<char*> ptrs;
    for (std::string& a : args) ptrs.push_back(&a[0]);
    ptrs.push_back(nullptr);
    return kelodb_main(argc, ptrs.data());
}

void kelodb_create_private() {}
