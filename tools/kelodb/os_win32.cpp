// Windows entry: takes the command line as UTF-16 (wmain, whose wchar_t is
// the library's wide unit) so that any path survives, and hands it on as
// UTF-8 like on every other system.
#include "kelodb.h"
#include "os.h"

#include "platform/utf.h"

#include <cstdio>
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
