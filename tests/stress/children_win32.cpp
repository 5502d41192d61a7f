// Windows: children are started with CreateProcessW and killed with
// TerminateProcess, which, like SIGKILL, gives them no chance to finish.
#include "children.h"

#include <windows.h>

#include <map>

namespace {

// Keeps each child's handle open from its start until it is reaped; while it is open, Windows does
// not give the id to another process.
std::map<int, HANDLE> processes; // by process id

std::wstring widen(const std::string& s)
{
    // The length -1 makes the count include the terminating zero, which the resize drops; a failed
    // conversion yields an empty string.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
    w.resize(w.size() - 1);
    return w;
}

// Returns -2 while the child still runs, -1 for an unknown or killed one, else its exit code. Once
// the child has ended, its handle is closed and its entry erased, so a second call gives -1.
int reap(int pid, DWORD wait_ms)
{
    auto it = processes.find(pid);
    if (it == processes.end()) return -1;
    if (WaitForSingleObject(it->second, wait_ms) != WAIT_OBJECT_0) return -2; // still running
    DWORD code = 0;
    GetExitCodeProcess(it->second, &code);
    CloseHandle(it->second);
    processes.erase(it);
    // 137 is the code kill_child passes to TerminateProcess.
    return code == 137 ? -1 : static_cast<int>(code);
}

} // namespace

std::string child_program()
{
    // Beside the test program: <tests>/stress/kelo_stress_child.exe.
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self, n);
    dir.resize(dir.find_last_of(L"\\/") + 1);
    std::wstring w = dir + L"stress\\kelo_stress_child.exe";
    int len = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(len, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &out[0], len, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

int start_child(const std::vector<std::string>& args, const std::string& out_path)
{
    std::wstring cmd;
    for (const std::string& a : args) cmd += (cmd.empty() ? L"\"" : L" \"") + widen(a) + L"\"";
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    HANDLE out = INVALID_HANDLE_VALUE;
    if (!out_path.empty()) {
        // TRUE makes the handle inheritable, without which the child could not write to it.
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        out = CreateFileW(widen(out_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        // The flag replaces all three standard handles, so error and input are passed on from this
        // process.
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = out;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION pi;
    // CreateProcessW may write into the command line, so it gets the string's own buffer. Handles
    // are inherited only when the output is redirected.
    BOOL ok = CreateProcessW(widen(args[0]).c_str(), &cmd[0], nullptr, nullptr, out != INVALID_HANDLE_VALUE, 0, nullptr,
                             nullptr, &si, &pi);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (!ok) return -1;
    CloseHandle(pi.hThread);
    processes[static_cast<int>(pi.dwProcessId)] = pi.hProcess;
    return static_cast<int>(pi.dwProcessId);
}

std::vector<int> wait_children(const std::vector<int>& pids, int bound_seconds)
{
    std::vector<int> status(pids.size(), -1);
    DWORD start = GetTickCount();
    for (std::size_t i = 0; i < pids.size(); i++) {
        DWORD spent = GetTickCount() - start, bound = static_cast<DWORD>(bound_seconds) * 1000;
        // All children share one deadline: with a bound of 10 s and 4 s spent, the next one gets 6
        // s. Past the deadline a wait of 0 only checks.
        int st = reap(pids[i], spent < bound ? bound - spent : 0);
        if (st == -2) {
            kill_child(pids[i]);
            st = -1;
        }
        status[i] = st;
    }
    return status;
}

void kill_child(int pid)
{
    auto it = processes.find(pid);
    if (it == processes.end()) return;
    TerminateProcess(it->second, 137);
    // TerminateProcess does not wait for the process to end, so this does, and then frees the
    // handle.
    reap(pid, INFINITE);
}

int stop_child(int pid)
{
    int st = reap(pid, 0);
    if (st != -2) return st;
    kill_child(pid);
    return -1;
}
