// Another program that has a file open, as an editor, an office program or a
// log writer has it: for reading and writing, sharing it as MODE says. It
// prints "held" (or why not) on one line, holds the file until its standard
// input ends, and exits 0 if it held it.
//   kelo_file_holder PATH none|read|readwrite|readwritedelete
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::printf("usage: kelo_file_holder PATH none|read|readwrite|readwritedelete\n");
        return 2;
    }
    const wchar_t* mode = argv[2];
    DWORD share = 0;
    if (!std::wcscmp(mode, L"read"))
        share = FILE_SHARE_READ;
    else if (!std::wcscmp(mode, L"readwrite"))
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    else if (!std::wcscmp(mode, L"readwritedelete"))
        share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    else if (std::wcscmp(mode, L"none")) {
        std::printf("unknown share mode\n");
        return 2;
    }
    HANDLE h = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("not held, error %lu\n", GetLastError());
        std::fflush(stdout);
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char c;
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n == 1) {}
    CloseHandle(h);
    return 0;
}
