// POSIX entry: arguments arrive as UTF-8 bytes already.
#include "kelodb.h"
#include "os.h"

#include <unistd.h>

int kelodb_stderr_is_terminal()
{
    return isatty(2) ? 1 : 0;
}

std::string kelodb_native_text(const std::string& lf_text)
{
    return lf_text;
}

int main(int argc, char** argv)
{
    return kelodb_main(argc, argv);
}
