// A client as Microsoft's compiler builds one: the public header, the
// Microsoft ABI and its name decoration, no C runtime at all, kernel32 only,
// and the DLL bound by its decorated names when the program is loaded. It
// makes the same calls as the Linux reference writer in its current
// directory, then releases 10,000 greetings with HeapFree.
//   kelo_msvc_client.exe        (exit 0: every check passed)
#include "KELODesktopDB.h"
#include "same_calls.h"

extern "C" {
typedef void* HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;
typedef unsigned long long SIZE_T;
struct FILETIME {
    DWORD low, high;
};
__declspec(dllimport) BOOL CloseHandle(HANDLE h);
__declspec(dllimport) HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share, void* security,
                                         DWORD disposition, DWORD flags, HANDLE tmpl);
__declspec(dllimport) __declspec(noreturn) void ExitProcess(unsigned code);
__declspec(dllimport) DWORD GetCurrentDirectoryW(DWORD n, wchar_t* buf);
__declspec(dllimport) DWORD GetLastError();
__declspec(dllimport) HANDLE GetProcessHeap();
__declspec(dllimport) HANDLE GetStdHandle(DWORD which);
__declspec(dllimport) BOOL HeapFree(HANDLE heap, DWORD flags, void* p);
__declspec(dllimport) SIZE_T HeapSize(HANDLE heap, DWORD flags, const void* p);
__declspec(dllimport) BOOL
    SetFileTime(HANDLE h, const FILETIME* created, const FILETIME* accessed, const FILETIME* written);
__declspec(dllimport) BOOL WriteFile(HANDLE h, const void* buf, DWORD n, DWORD* done, void* overlapped);

// What the compiler may call for block moves and fills, with no runtime.
void* memset(void* p, int c, SIZE_T n)
{
    unsigned char* b = static_cast<unsigned char*>(p);
    while (n--) *b++ = static_cast<unsigned char>(c);
    return p;
}
void* memcpy(void* d, const void* s, SIZE_T n)
{
    unsigned char* o = static_cast<unsigned char*>(d);
    const unsigned char* i = static_cast<const unsigned char*>(s);
    while (n--) *o++ = *i++;
    return d;
}
}

namespace {

const DWORD STD_OUTPUT = static_cast<DWORD>(-11);
const DWORD GENERIC_WRITE_ACCESS = 0x40000000;
const DWORD CREATE_ALWAYS_DISPOSITION = 2;
const DWORD NORMAL_ATTRIBUTES = 0x80;
HANDLE const INVALID_HANDLE = reinterpret_cast<HANDLE>(-1);

void say(const char* text)
{
    DWORD n = 0, done = 0;
    while (text[n]) n++;
    WriteFile(GetStdHandle(STD_OUTPUT), text, n, &done, nullptr);
}

void say_number(unsigned long long v)
{
    char digits[24];
    int i = 23;
    digits[i] = 0;
    do digits[--i] = static_cast<char>('0' + v % 10);
    while (v /= 10);
    say(digits + i);
}

void report(const char* what, bool ok)
{
    say(ok ? "ok   " : "FAIL ");
    say(what);
    say("\n");
}

bool heap_free(char* greeting)
{
    return HeapFree(GetProcessHeap(), 0, greeting) != 0;
}

// The local file of the same calls, with its contents and last-write time.
bool make_same_file()
{
    HANDLE h = CreateFileW(SAME_FILE_NAME, GENERIC_WRITE_ACCESS, 0, nullptr, CREATE_ALWAYS_DISPOSITION,
                           NORMAL_ATTRIBUTES, nullptr);
    if (h == INVALID_HANDLE) return false;
    DWORD done = 0;
    bool ok =
        WriteFile(h, same_file_bytes, static_cast<DWORD>(same_file_size), &done, nullptr) && done == same_file_size;
    FILETIME t = {static_cast<DWORD>(same_file_time), static_cast<DWORD>(same_file_time >> 32)};
    ok = SetFileTime(h, nullptr, nullptr, &t) && ok;
    return CloseHandle(h) && ok;
}

// "Hello KELO Desktop World, arg:N" for N >= 0.
const char* greeting_text(int n)
{
    static char text[64] = "Hello KELO Desktop World, arg:";
    char digits[16];
    int i = 0;
    do digits[i++] = static_cast<char>('0' + n % 10);
    while (n /= 10);
    int at = 30;
    while (i) text[at++] = digits[--i];
    text[at] = 0;
    return text;
}

// Greeting after greeting comes from the process heap (HeapSize knows the
// block), holds its text, and goes back with HeapFree; freed blocks are
// handed out again, so the addresses seen stay few (one under Wine; Windows'
// low-fragmentation heap may take turns among some) where a leak would give
// one per call.
int greetings_go_back_to_the_heap(int rounds)
{
    HANDLE heap = GetProcessHeap();
    const int most = 64;
    char* seen[most];
    int distinct = 0, failed = 0;
    for (int i = 0; i < rounds; i++) {
        char* g = desktopDBMain(i);
        bool text = g && same_text(g, greeting_text(i));
        if (!g || HeapSize(heap, 0, g) < 1024 || !HeapFree(heap, 0, g) || !text) {
            say("FAIL greeting ");
            say_number(static_cast<unsigned long long>(i));
            say(text ? " is not a process heap block of 1024 bytes, error " : " has the wrong text, error ");
            say_number(GetLastError());
            say("\n");
            return 1;
        }
        bool known = false;
        for (int k = 0; k < distinct && k < most; k++) known = known || seen[k] == g;
        if (!known && distinct < most) seen[distinct] = g;
        if (!known) distinct++;
    }
    say("greetings released: ");
    say_number(static_cast<unsigned long long>(rounds));
    say(", distinct blocks: ");
    say_number(static_cast<unsigned long long>(distinct));
    say("\n");
    if (distinct > most) failed++;
    report("greeting blocks reused", distinct <= most);
    return failed;
}

int run()
{
    static wchar_t dir[4096];
    DWORD n = GetCurrentDirectoryW(4096, dir);
    if (n == 0 || n >= 4096) return 1;
    bool made = make_same_file();
    report("local file made", made);
    int failed = made ? 0 : 1;
    failed += same_calls_run(dir, report, heap_free);
    failed += greetings_go_back_to_the_heap(10000);
    say(failed ? "failed\n" : "passed\n");
    return failed;
}

} // namespace

extern "C" void mainCRTStartup()
{
    ExitProcess(run() == 0 ? 0 : 1);
}
