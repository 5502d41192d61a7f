// Another program that has a file open, as an editor, an office program, a
// virus scanner, a backup copy or a log viewer has it: sharing it as SHARE
// says, for reading and writing, (ACCESS read) for reading only, or (ACCESS
// delete) for reading and deleting, as sync, backup and scanning tools open
// a file they may move or quarantine. It prints "held" (or why not) on one
// line, holds the file until its standard input ends or, given HOLD_MS, for
// that long at most, and exits 0 if it held it.
//   kelo_file_holder PATH none|read|readwrite|readwritedelete [readwrite|read|delete [HOLD_MS]]
// Or, as a sync tool moves a file away and back, it renames PATH to
// PATH.moved and back again and again for MS milliseconds, after its line
// "renaming", and exits with the number of renames refused by the file's
// share modes (at most 100).
//   kelo_file_holder PATH rename MS
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

HANDLE held_file = INVALID_HANDLE_VALUE;

// Closes the file once the hold time is over, whatever standard input does.
DWORD WINAPI let_go_after(void* ms)
{
    Sleep(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(ms)));
    CloseHandle(held_file);
    ExitProcess(0);
}

int rename_away_and_back(const wchar_t* path, DWORD ms)
{
    const std::wstring away = std::wstring(path) + L".moved";
    std::printf("renaming\n");
    std::fflush(stdout);
    int refused = 0;
    const ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end && refused < 100) {
        if (!MoveFileExW(path, away.c_str(), 0)) {
            DWORD e = GetLastError();
            if (e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED) refused++;
            continue;
        }
        // Back at once; refused, it is tried again until it is back.
        while (!MoveFileExW(away.c_str(), path, 0) && GetTickCount64() < end + 5000) refused += refused < 100;
    }
    return refused;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 4 && !std::wcscmp(argv[2], L"rename"))
        return rename_away_and_back(argv[1], static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    if (argc < 3 || argc > 5) {
        std::printf(
            "usage: kelo_file_holder PATH none|read|readwrite|readwritedelete [readwrite|read|delete [HOLD_MS]]\n");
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
    const wchar_t* wants = argc >= 4 ? argv[3] : L"readwrite";
    DWORD access = !std::wcscmp(wants, L"read")     ? GENERIC_READ
                   : !std::wcscmp(wants, L"delete") ? GENERIC_READ | DELETE
                                                    : GENERIC_READ | GENERIC_WRITE;
    held_file = CreateFileW(argv[1], access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held_file == INVALID_HANDLE_VALUE) {
        std::printf("not held, error %lu\n", GetLastError());
        std::fflush(stdout);
        return 1;
    }
    if (argc == 5) {
        ULONG_PTR ms = std::wcstoul(argv[4], nullptr, 10);
        if (!CreateThread(nullptr, 0, let_go_after, reinterpret_cast<void*>(ms), 0, nullptr)) return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char c;
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n == 1) {}
    CloseHandle(held_file);
    return 0;
}
