// Standard output and error, the same on every OS: both implementations of
// the platform layer put these in their tables.
#ifndef KELO_STD_STREAMS_H
#define KELO_STD_STREAMS_H

#include <cstddef>

void plat_std_stdout_write(const char* utf8, std::size_t n);
void plat_std_stderr_write(const char* utf8, std::size_t n);
void plat_std_stderr_flush();

#endif
