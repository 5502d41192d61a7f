// Another process that holds a file open (tests/file_holder_win32.cpp), as
// an editor, a scanner, a backup copy or a log viewer holds it.
#ifndef KELO_HOLDER_WIN32_H
#define KELO_HOLDER_WIN32_H

#include <windows.h>

#include <filesystem>
#include <string>

struct holder {
    HANDLE process = nullptr;
    HANDLE input = nullptr; // its standard input: closing it lets the holder go
};

// Starts kelo_file_holder, from beside the running program, on file with
// args (its share mode and what follows), and waits for its line: "held",
// or why not.
std::string start_holder(const std::filesystem::path& file, const wchar_t* args, holder* h);

// Lets the holder go; returns its exit code (-1: it had to be killed).
int stop_holder(holder* h);

#endif
