// The diagnostic log: one writer for every part of the library, appending to
// KELO_UPLOAD_DB.log in the configuration directory, or to standard error
// when no directory is configured. Level 0 is for failures, 1 for progress.
#ifndef KELO_LOG_H
#define KELO_LOG_H

#include "format.h"
#include "platform/platform.h"

#include <cstdint>

// Lines (and reports of the log's own failures) that missed the log file go
// to standard error; while count_only is set they are only counted in
// missed, for a caller that reports the failure in its own words.
struct kelo_log_misses {
    int count_only;
    std::uint64_t missed;
};
extern kelo_log_misses kelo_log_missed;

// Formats fmt with its arguments and appends the message when level is not
// above the threshold. Returns 0 for a null or empty template, 1 when the
// level is above the threshold, 1 when the log file was opened, and 0 when it
// was not (the message then went to standard error).
int kelo_write_db_log_v(int level, const kelo_wide* fmt, const kelo_arg* args, std::size_t nargs);

template <class... A> int kelo_write_db_log(int level, const kelo_wide* fmt, A... a)
{
    const kelo_arg args[] = {kelo_make_arg(a)..., kelo_arg{KELO_ARG_NONE, nullptr, nullptr, 0, 0}};
    return kelo_write_db_log_v(level, fmt, args, sizeof...(A));
}

// Appends the client's line verbatim plus a line end to the log file,
// whatever the threshold. Returns 1 when written, 0 otherwise (nothing is
// written without a configured log path).
int kelo_log_write_string(const kelo_wide* line);

// Opens a stream; on failure logs "ERROR: <description>:<system text>" at
// level 0 and returns null. The caller closes the stream.
plat_stream* kelo_fopen(const kelo_wide* path, const kelo_wide* description, const kelo_wide* mode);

// Reports an open that has just failed as kelo_fopen does, for files opened
// otherwise.
void kelo_log_open_failure(const kelo_wide* description);

// Ends the pause after a wait for a held log (lines then wait for it again):
// a new configuration directory has a log of its own.
void kelo_log_forget_held();

// The system's text for the last failed platform call, or null. The caller
// releases it with plat.release_error_text.
kelo_wide* kelo_last_error_text();

#endif
