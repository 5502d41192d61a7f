/*
 * Sends results to stdout and errors, warnings and progress to stderr, except that in JSON mode
 * kelodb_err writes its error as an object to stdout. Text and JSON alike pass through kelodb_out,
 * which stops writing at the first failure and remembers its cause. kelodb_out_status has to come
 * last, since it flushes what is still buffered and turns a remembered failure into the caller's
 * result. The progress functions share one kelodb_progress and run as start, steps, end.
 */
#include "output.h"

#include "os.h"
#include "std_write.h"
#include "text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Below this a check is over before a progress line could be read.
const std::int64_t PROGRESS_MIN_BYTES = 16 * 1024 * 1024;

int json_errors = 0;
int out_failed = 0;
int out_errno = 0;

void note_out_failure()
{
    // Only the first failure's errno is kept; a later one would hide the real cause.
    if (!out_failed) out_errno = errno;
    out_failed = 1;
}

} // namespace

void kelodb_set_json_errors(int on)
{
    json_errors = on;
}

void kelodb_out(const std::string& text)
{
    // After one failed write the rest is dropped, so that stdout never goes on after a gap.
    if (out_failed) return;
    // Cleared first, so that a failure that sets no errno is reported as "write failed" and not
    // with a stale reason.
    errno = 0;
    if (!kelodb_std_write(stdout, text)) note_out_failure();
}

void kelodb_out_json(const kelodb_json& j)
{
    const std::string text = j.dump(-1, ' ', false, kelodb_json::error_handler_t::replace);
    // The dump escapes C0 only; DEL, C1 and the two separators are escaped
    // too, so that a line read on a terminal cannot drive it. They can stand
    // only inside strings, and the text of each stays the same.
    std::string out;
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Past the end these read as 0, which fits none of the ranges below, so a sequence cut
        // short is copied as it is.
        const unsigned char c1 = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const unsigned char c2 = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
        unsigned cp = 0;
        std::size_t len = 0;
        if (c == 0x7F) {
            cp = 0x7F;
            len = 1;
        } else if (c == 0xC2 && c1 >= 0x80 && c1 <= 0x9F) {
            cp = c1;
            len = 2;
        } else if (c == 0xE2 && c1 == 0x80 && (c2 == 0xA8 || c2 == 0xA9)) {
            cp = 0x2000u + (c2 - 0x80u);
            len = 3;
        }
        if (!len) {
            out += static_cast<char>(c);
            continue;
        }
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", cp);
        out += esc;
        // The loop's own i++ steps over the last byte of the sequence.
        i += len - 1;
    }
    kelodb_out(out + "\n");
}

int kelodb_out_status()
{
    errno = 0;
    // A full disk or closed pipe may show only when the buffer is flushed, after every kelodb_out
    // has seemed to succeed.
    if (!out_failed && (std::fflush(stdout) != 0 || std::ferror(stdout))) note_out_failure();
    if (!out_failed) return 1;
    std::string why = out_errno ? std::strerror(out_errno) : "write failed";
    // Goes straight to stderr: in JSON mode kelodb_err would write to the very stdout that failed.
    kelodb_err_raw("kelodb: cannot write standard output: " + why + "\n");
    return 0;
}

kelodb_json kelodb_json_head(const char* cmd)
{
    kelodb_json j;
    j["version"] = KELODB_JSON_VERSION;
    j["command"] = cmd;
    return j;
}

void kelodb_err(const char* cmd, const std::string& message)
{
    if (json_errors) {
        kelodb_json j = kelodb_json_head(cmd);
        j["error"] = message;
        kelodb_out_json(j);
        return;
    }
    kelodb_err_raw(std::string("kelodb ") + cmd + ": " + message + "\n");
}

void kelodb_warn(const char* cmd, const std::string& message)
{
    kelodb_err_raw(std::string("kelodb ") + cmd + ": warning: " + message + "\n");
}

void kelodb_err_raw(const std::string& text)
{
    kelodb_std_write(stderr, text);
}

void kelodb_progress_start(kelodb_progress* p, const char* cmd, std::int64_t total, int wanted)
{
    p->shown = wanted && total >= PROGRESS_MIN_BYTES && kelodb_stderr_is_terminal();
    p->total = total;
    p->done = 0;
    // No real percentage is -1, so the first step draws even at 0%, and kelodb_progress_end can
    // tell that nothing was drawn.
    p->last_percent = -1;
    p->label = std::string("kelodb ") + cmd + ": reading ";
}

void kelodb_progress_step(kelodb_progress* p, const std::string& what, std::int64_t bytes)
{
    p->done += bytes;
    if (!p->shown) return;
    int percent = p->total > 0 ? static_cast<int>(p->done * 100 / p->total) : 100;
    // Redraws only when the whole percentage changes, however many small steps come in.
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

std::string kelodb_date_text(std::uint64_t file_time)
{
    std::string d = kelodb_iso_date(file_time);
    return d.empty() ? "(no date: " + kelodb_unum(file_time) + ")" : d;
}

kelodb_json kelodb_date_json(std::uint64_t file_time)
{
    std::string d = kelodb_iso_date(file_time);
    return d.empty() ? kelodb_json() : kelodb_json(d);
}
