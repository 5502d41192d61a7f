// Reads the version resource of each file named, as Windows Explorer and
// installers do, and prints what it holds.
//   kelo_version_info FILE...
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Each UTF-16 unit outside ASCII becomes one '?', so a character held as a surrogate pair prints
// as two.
std::string narrow(const wchar_t* w)
{
    std::string s;
    for (; *w; ++w) s += *w < 128 ? static_cast<char>(*w) : '?';
    return s;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const wchar_t* names[] = {L"FileDescription",  L"FileVersion", L"InternalName",
                              L"OriginalFilename", L"ProductName", L"ProductVersion"};
    for (int i = 1; i < argc; ++i) {
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeW(argv[i], &ignored);
        std::string data(size, '\0');
        // A size of 0 stops before the second call, so &data[0] is never passed for an empty
        // buffer. One file without a resource ends the run, and the files after it are not read.
        if (size == 0 || !GetFileVersionInfoW(argv[i], 0, size, &data[0])) {
            std::printf("%s: no version resource\n", narrow(argv[i]).c_str());
            return 1;
        }
        // VerQueryValueW hands back pointers into data, so fixed and each value below hold only
        // while data lives and is not resized.
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT len = 0;
        if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len)) return 1;
        // Each DWORD packs two 16-bit parts, the high one first: 0x00010002 prints as 1.2.
        std::printf("file %u.%u.%u.%u, product %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                    LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
                    HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                    HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
        for (const wchar_t* name : names) {
            // Strings are looked up in this one table only. A name kept under another language or
            // code page prints as missing, which does not change the exit code.
            std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
            wchar_t* value = nullptr;
            if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &len)) {
                std::printf("%s: missing\n", narrow(name).c_str());
                continue;
            }
            std::printf("%s: %s\n", narrow(name).c_str(), narrow(value).c_str());
        }
    }
    return 0;
}
