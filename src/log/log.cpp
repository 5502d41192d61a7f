#include "log.h"

#include "boundary/config.h"
#include "platform/open_retry.h"
#include "platform/utf.h"

#include <string>
#include <vector>

kelo_log_misses kelo_log_missed = {0, 0};

namespace {

typedef std::char_traits<kelo_wide> wide_traits;

// Text that misses the log file goes to standard error, or is only counted.
void miss(const char* utf8, std::size_t n)
{
    if (!kelo_log_missed.count_only)
        plat.stderr_write(utf8, n);
    else if (n > 0)
        kelo_log_missed.missed++;
}

void miss_flush()
{
    if (!kelo_log_missed.count_only) plat.stderr_flush();
}

const kelo_wide* const open_failure_template = KELO_W("ERROR: %s:%S\n");

// The system's text for the last error, as UTF-8.
std::string last_error_utf8()
{
    kelo_wide* sys = kelo_last_error_text();
    if (!sys) return std::string();
    std::string t = kelo_utf8(sys);
    plat.release_error_text(sys);
    return t;
}

void write_stderr(const kelo_wide* text)
{
    std::string t = kelo_utf8(text);
    miss(t.data(), t.size());
}

// A failure of the log itself is reported straight to standard error:
// reporting it through the log would meet the same failure again.
void report_log_failure(const kelo_wide* description)
{
    std::string sys = last_error_utf8();
    std::vector<kelo_wide> line(wide_traits::length(description) + sys.size() + 16);
    if (kelo_format(line.data(), line.size(), open_failure_template, kelo_raw(description), kelo_raw(sys.c_str())) > 0)
        write_stderr(line.data());
    miss_flush();
}

// A log that another writer held for all of a call's wait (a client that
// keeps it open for writing, say) is likely held still: for a while after
// such a wait, lines try it once without waiting, so that the holder does
// not cost every call its whole wait.
const std::uint64_t held_log_pause = 10 * 10000000ULL; // 10 s in file-time units
bool log_held = false;
std::uint64_t log_held_since = 0;

bool log_still_held()
{
    if (!log_held) return false;
    std::uint64_t now = plat.now();
    // A clock set back ends the pause too.
    log_held = now >= log_held_since && now - log_held_since < held_log_pause;
    return log_held;
}

plat_stream* open_log_once_or_waiting()
{
    if (log_still_held()) {
        plat_stream* f = plat.stream_open(upload_log_path, KELO_W("a"));
        if (f) log_held = false;
        return f;
    }
    const std::uint32_t budget = plat_retry_budget_left_ms();
    plat_stream* f = plat_stream_open_retrying(upload_log_path, KELO_W("a"));
    if (!f && budget > 0 && plat_retry_budget_left_ms() == 0 && plat.last_busy()) {
        log_held = true;
        log_held_since = plat.now();
    }
    return f;
}

// Opens the log for appending; a failure is reported on standard error.
plat_stream* open_log()
{
    plat_stream* f = open_log_once_or_waiting();
    if (!f) report_log_failure(KELO_W("kelo_write_db_log Cannot open Log file\n"));
    return f;
}

// Appends text to the open log and closes it. Returns 1 when all of it was
// written; otherwise the failure and the text go to standard error, as when
// the log cannot be opened, and 0 is returned. The log is never cut back to
// undo a partial line: other processes append to it too.
int append_and_close(plat_stream* log, const std::string& text)
{
    int whole = plat.stream_write(log, text.data(), text.size()) == text.size();
    if (!plat.stream_close(log)) whole = 0;
    if (whole) return 1;
    report_log_failure(KELO_W("kelo_write_db_log Cannot write Log file\n"));
    miss(text.data(), text.size());
    miss_flush();
    return 0;
}

} // namespace

int kelo_write_db_log_v(int level, const kelo_wide* fmt, const kelo_arg* args, std::size_t nargs)
{
    if (!fmt || !fmt[0]) return 0;
    if (level > upload_log_level) return 1;
    plat_stream* log = upload_log_path[0] ? open_log() : nullptr;

    // Grow the buffer a kilo-unit at a time until the message fits with room
    // to spare; give up after 99 tries.
    std::vector<kelo_wide> msg;
    int n = -1;
    std::size_t cap = 0;
    for (int j = 1; j <= 99; j++) {
        cap = static_cast<std::size_t>(j) * 1024;
        msg.assign(cap, 0);
        n = kelo_format_v(msg.data(), cap, fmt, args, nargs);
        if (n > 0 && static_cast<std::size_t>(n) < cap - 1) break;
        n = -1;
    }
    if (n < 0) {
        cap = 100 * 1024;
        std::vector<kelo_wide> notice(wide_traits::length(fmt) + 80);
        if (kelo_format(notice.data(), notice.size(), KELO_W("Could not convert message bufSize:%d,  format:|%s|\n"),
                        static_cast<int>(cap), kelo_raw(fmt)) > 0) {
            std::string t = kelo_utf8(notice.data());
            plat.stdout_write(t.data(), t.size());
        }
    }
    std::string text = n > 0 ? kelo_utf8(msg.data()) : std::string();
    if (log) return append_and_close(log, text);
    miss(text.data(), text.size());
    miss_flush();
    return 0;
}

int kelo_log_write_string(const kelo_wide* line)
{
    if (!line || !line[0]) return 0;
    if (!upload_log_path[0]) return 0;
    plat_stream* log = open_log();
    if (!log) return 0;
    std::string text = kelo_utf8(line);
    text += '\n';
    return append_and_close(log, text);
}

plat_stream* kelo_fopen(const kelo_wide* path, const kelo_wide* description, const kelo_wide* mode)
{
    plat_stream* f = plat_stream_open_retrying(path, mode);
    if (!f) kelo_log_open_failure(description);
    return f;
}

void kelo_log_open_failure(const kelo_wide* description)
{
    // The description ends the line itself; the system's text is its own.
    kelo_write_db_log(0, open_failure_template, kelo_raw(description), kelo_raw(last_error_utf8().c_str()));
}

void kelo_log_forget_held()
{
    log_held = false;
}

kelo_wide* kelo_last_error_text()
{
    return plat.last_error_text();
}
