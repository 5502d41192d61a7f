/*
 * Passes bytes to the C library's stdout and stderr; a short write goes unreported.
 */
#include "std_streams.h"

#include <cstdio>

void plat_std_stdout_write(const char* utf8, std::size_t n)
{
    std::fwrite(utf8, 1, n, stdout);
}

void plat_std_stderr_write(const char* utf8, std::size_t n)
{
    std::fwrite(utf8, 1, n, stderr);
}

void plat_std_stderr_flush()
{
    std::fflush(stderr);
}
