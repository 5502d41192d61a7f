/*
 * Sends text to a console as UTF-16 and to a file or pipe as the bytes given. The stream is
 * flushed first, then asked whether it is a console. Console text is converted whole and written
 * in pieces straight to the handle, past stdio's buffer.
 */
#include "std_write.h"
#include "std_write_win32.h"

#include <windows.h>

#include <cerrno>
#include <io.h>

namespace {

HANDLE handle_of(std::FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// Pieces small enough for any console, never splitting a surrogate pair.
const std::size_t console_piece = 8192;

int write_console(HANDLE h, const std::wstring& text)
{
    for (std::size_t at = 0; at < text.size();) {
        std::size_t n = text.size() - at < console_piece ? text.size() - at : console_piece;
        // If unit 8192 of a full piece is a high surrogate, the piece shrinks to 8191 and the pair
        // opens the next one. The last piece is never shortened, so n cannot reach 0.
        if (at + n < text.size() && text[at + n - 1] >= 0xD800 && text[at + n - 1] <= 0xDBFF) n--;
        DWORD done = 0;
        // A success that wrote nothing counts as a failure, since the loop would otherwise never
        // advance.
        if (!WriteConsoleW(h, text.data() + at, static_cast<DWORD>(n), &done, nullptr) || done == 0) {
            errno = EIO;
            return 0;
        }
        at += done;
    }
    return 1;
}

} // namespace

int kelodb_std_is_console(std::FILE* stream)
{
    DWORD mode = 0;
    return GetConsoleMode(handle_of(stream), &mode) ? 1 : 0;
}

std::wstring kelodb_console_text(const std::string& utf8)
{
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
}

int kelodb_std_write(std::FILE* stream, const std::string& utf8)
{
    // What the runtime holds goes first, so that the order stays.
    if (std::fflush(stream) != 0) return 0;
    if (kelodb_std_is_console(stream)) return write_console(handle_of(stream), kelodb_console_text(utf8));
    return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size() && std::fflush(stream) == 0;
}
