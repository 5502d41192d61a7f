/*
 * Runs the holder program with its standard input and output tied to two pipes, and ends it
 * through the first. start_holder blocks until the child has written one line or closed its
 * output, and returns that line. stop_holder closes the input pipe and waits up to a minute for
 * the exit code. The process and input handles travel between the two in the holder struct, so
 * stop_holder belongs after a start that filled it.
 */
#include "holder_win32.h"

namespace {

std::wstring program_beside_this_one(const wchar_t* name)
{
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + name;
}

} // namespace

std::string start_holder(const std::filesystem::path& file, const wchar_t* args, holder* h)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE in_r, in_w, out_r, out_w;
    if (!CreatePipe(&in_r, &in_w, &sa, 0)) return "no pipe";
    if (!CreatePipe(&out_r, &out_w, &sa, 0)) return "no pipe";
    // The parent's ends must not be inherited: a child with its own copy of in_w would never see
    // its input end.
    SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_r;
    si.hStdOutput = out_w;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const std::wstring exe = program_beside_this_one(L"kelo_file_holder.exe");
    std::wstring cmd = L"\"" + exe + L"\" \"" + file.wstring() + L"\" " + args;
    PROCESS_INFORMATION pi;
    BOOL started = CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The child's ends are closed here so that the read loop below ends once the child is gone,
    // instead of waiting forever.
    CloseHandle(in_r);
    CloseHandle(out_w);
    std::string said;
    if (started) {
        CloseHandle(pi.hThread);
        h->process = pi.hProcess;
        h->input = in_w;
        char c;
        DWORD n = 0;
        while (ReadFile(out_r, &c, 1, &n, nullptr) && n == 1 && c != '\n')
            if (c != '\r') said += c; // its standard output is text
    } else {
        CloseHandle(in_w);
        said = "not started, error " + std::to_string(GetLastError());
    }
    CloseHandle(out_r);
    return said;
}

int stop_holder(holder* h)
{
    CloseHandle(h->input);
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(h->process, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(h->process, &code);
    else
        TerminateProcess(h->process, code);
    CloseHandle(h->process);
    return static_cast<int>(code);
}
