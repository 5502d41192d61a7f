// The two halves of kelodb_std_write on Windows, for its tests.
#ifndef KELODB_STD_WRITE_WIN32_H
#define KELODB_STD_WRITE_WIN32_H

#include <cstdio>
#include <string>

// 1 when the stream goes to a console.
int kelodb_std_is_console(std::FILE* stream);

// UTF-8 as the UTF-16 a console is given; malformed bytes become U+FFFD.
std::wstring kelodb_console_text(const std::string& utf8);

#endif
