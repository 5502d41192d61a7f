// The tool's text on its way to standard output and error.
#ifndef KELODB_STD_WRITE_H
#define KELODB_STD_WRITE_H

#include <cstdio>
#include <string>

// Writes UTF-8 text to stream (stdout or stderr) and flushes it. On Windows
// a console is given the text's characters (WriteConsoleW), which it shows
// whatever its code page; a file or a pipe gets the bytes unchanged, as
// everywhere else. Returns 1 when all of it was written; errno says why not.
int kelodb_std_write(std::FILE* stream, const std::string& utf8);

#endif
