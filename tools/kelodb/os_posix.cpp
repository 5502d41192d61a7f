// POSIX entry: arguments arrive as UTF-8 bytes already.
#include "kelodb.h"
#include "os.h"
#include "text.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

int kelodb_stderr_is_terminal()
{
    return isatty(2) ? 1 : 0;
}

std::string kelodb_native_text(const std::string& lf_text)
{
    return lf_text;
}

// A variable set to an empty text still counts as set: the result is 1 with *out empty. When the
// variable is not set, *out keeps what it held.
int kelodb_getenv(const char* name, std::string* out)
{
    const char* v = std::getenv(name);
    if (!v) return 0;
    *out = v;
    return 1;
}

int kelodb_make_dir(const kelo_wide* path)
{
    return mkdir(kelodb_to_utf8(path).c_str(), 0777) == 0 ? 1 : 0;
}

int kelodb_remove_file(const kelo_wide* path)
{
    return unlink(kelodb_to_utf8(path).c_str()) == 0 ? 1 : 0;
}

int kelodb_remove_dir(const kelo_wide* path)
{
    return rmdir(kelodb_to_utf8(path).c_str()) == 0 ? 1 : 0;
}

int main(int argc, char** argv)
{
    return kelodb_main(argc, argv);
}

void kelodb_create_private()
{
    // The mask holds for the whole process and narrows kelodb_make_dir too: its 0777 then gives
    // 0700.
    umask(077);
}
