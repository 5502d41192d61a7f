// kelodb's text on Windows: a console is given its characters as UTF-16, a
// file or a pipe its UTF-8 bytes unchanged. The console itself is tried by
// console_session.cmake, on a pseudo-terminal; here, the text a console is
// given and the choice for files and pipes.
#include "std_write_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

struct console_case {
    const char* what;
    std::string utf8;
    std::wstring utf16;
};

TEST(StdWrite, ConsoleIsGivenTheCharactersOfTheText)
{
    const console_case cases[] = {
        {"ASCII", "list\n", L"list\n"},
        {"two and three bytes", "R\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt",
         L"R\u00E9sum\u00E9 \u65E5\u672C.txt"},
        {"four bytes", "\xF0\x9F\x93\x81", L"\xD83D\xDCC1"},
        {"malformed",
         "a\xFF"
         "b",
         L"a\uFFFDb"},
        {"empty", "", L""},
    };
    for (const console_case& c : cases) EXPECT_EQ(c.utf16, kelodb_console_text(c.utf8)) << c.what;
}

TEST(StdWrite, FilesAndPipesAreNoConsole)
{
    wchar_t tmp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
    std::wstring path = std::wstring(tmp) + L"kelodb_std_write_test.txt";
    std::FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0, kelodb_std_is_console(f));
    std::fclose(f);
    DeleteFileW(path.c_str());
    int fds[2];
    ASSERT_EQ(0, _pipe(fds, 4096, _O_BINARY));
    std::FILE* p = _fdopen(fds[1], "wb");
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0, kelodb_std_is_console(p));
    std::fclose(p);
    _close(fds[0]);
}

// Runs kelodb with args, its standard output and error each to a file or
// a pipe, and returns what came out of each.
struct run_result {
    std::string out, err;
};

std::string read_all(HANDLE h)
{
    std::string s;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
    return s;
}

run_result run_kelodb(const std::wstring& args, bool to_files)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    const std::wstring names[2] = {std::wstring(tmp) + L"kelodb_out.txt", std::wstring(tmp) + L"kelodb_err.txt"};
    HANDLE read_end[2] = {nullptr, nullptr}, write_end[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; i++) {
        if (to_files)
            write_end[i] =
                CreateFileW(names[i].c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
        else
            CreatePipe(&read_end[i], &write_end[i], &sa, 1 << 16),
                SetHandleInformation(read_end[i], HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = write_end[0];
    si.hStdError = write_end[1];
    std::wstring exe;
    for (const char* c = KELODB_EXE; *c; c++) exe += static_cast<wchar_t>(*c);
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    PROCESS_INFORMATION pi;
    run_result r;
    BOOL started = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    for (HANDLE h : write_end) CloseHandle(h);
    if (!started) return {"not started", ""};
    if (!to_files) {
        // Small outputs: each fits the pipe, so reading one after the other
        // cannot hold the child.
        r.out = read_all(read_end[0]);
        r.err = read_all(read_end[1]);
        for (HANDLE h : read_end) CloseHandle(h);
    }
    WaitForSingleObject(pi.hProcess, 60000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (to_files) {
        for (int i = 0; i < 2; i++) {
            HANDLE h = CreateFileW(names[i].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            (i == 0 ? r.out : r.err) = read_all(h);
            CloseHandle(h);
            DeleteFileW(names[i].c_str());
        }
    }
    return r;
}

TEST(StdWrite, FilesAndPipesGetTheUtf8BytesUnchanged)
{
    // A directory that is not there, named in the message on each stream.
    const std::string dir = "R\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
    const std::wstring wdir = L"R\u00E9sum\u00E9 \u65E5\u672C";
    for (bool to_files : {true, false}) {
        const char* what = to_files ? "files" : "pipes";
        run_result json = run_kelodb(L"--json --dir \"" + wdir + L"\" list", to_files);
        EXPECT_EQ("{\"version\":1,\"command\":\"list\",\"error\":\"no such directory: " + dir + "\"}\n", json.out)
            << what;
        EXPECT_EQ("", json.err) << what;
        run_result plain = run_kelodb(L"--dir \"" + wdir + L"\" list", to_files);
        EXPECT_EQ("", plain.out) << what;
        // Standard error is a text stream: its line ends are the system's.
        EXPECT_EQ("kelodb list: no such directory: " + dir + "\r\n", plain.err) << what;
    }
}

} // namespace
