#include "output.h"

#include "os.h"

#include "platform/utf.h"

#include <cstdio>

namespace {

// Below this a check is over before a progress line could be read.
const std::int64_t PROGRESS_MIN_BYTES = 16 * 1024 * 1024;

} // namespace

void kelodb_out(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void kelodb_err(const char* cmd, const std::string& message)
{
    kelodb_err_raw(std::string("kelodb ") + cmd + ": " + message + "\n");
}

void kelodb_err_raw(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string kelodb_json_string(const std::string& text)
{
    std::string s = "\"";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
            i++;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            s += buf;
            i++;
        } else if (c < 0x80) {
            s += static_cast<char>(c);
            i++;
        } else {
            // Copy a well-formed sequence whole, replace anything else.
            std::uint32_t cp;
            std::size_t len = kelo_utf8_decode(p + i, n - i, &cp);
            if (len > 0) {
                s.append(text, i, len);
                i += len;
            } else {
                s += "\xEF\xBF\xBD";
                i++;
            }
        }
    }
    return s + "\"";
}

void kelodb_progress_start(kelodb_progress* p, const char* cmd, std::int64_t total)
{
    p->shown = total >= PROGRESS_MIN_BYTES && kelodb_stderr_is_terminal();
    p->total = total;
    p->done = 0;
    p->last_percent = -1;
    p->label = std::string("kelodb ") + cmd + ": reading ";
}

void kelodb_progress_step(kelodb_progress* p, const std::string& what, std::int64_t bytes)
{
    p->done += bytes;
    if (!p->shown) return;
    int percent = p->total > 0 ? static_cast<int>(p->done * 100 / p->total) : 100;
    if (percent == p->last_percent) return;
    p->last_percent = percent;
    char buf[16];
    std::snprintf(buf, sizeof buf, " %3d%%", percent);
    kelodb_err_raw("\r" + p->label + what + buf);
}

void kelodb_progress_end(kelodb_progress* p)
{
    if (!p->shown || p->last_percent < 0) return;
    // Clear the line so that the report starts on a clean one.
    kelodb_err_raw("\r" + std::string(p->label.size() + 32, ' ') + "\r");
}
