// What the tool prints: results on stdout, errors, warnings and progress on
// stderr; with --json, results and errors are JSON on stdout.
#ifndef KELODB_OUTPUT_H
#define KELODB_OUTPUT_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

// JSON objects keep their fields in the order written.
typedef nlohmann::ordered_json kelodb_json;

// The version of the JSON shape, in the "version" field of every object.
const int KELODB_JSON_VERSION = 1;

// Whether errors go to stdout as JSON; set once the command line is read.
void kelodb_set_json_errors(int on);

// Writes text to stdout. A failed write is remembered for kelodb_out_status.
void kelodb_out(const std::string& text);
// One JSON object on one line of stdout; invalid UTF-8 in its strings
// becomes U+FFFD so that the line stays valid JSON, and every control
// character (C0, DEL, C1) and U+2028/U+2029 is written as a \u escape.
void kelodb_out_json(const kelodb_json& j);
// Flushes stdout. Returns 1, or 0 after saying on stderr why stdout could
// not be written.
int kelodb_out_status();

// {"version":1,"command":CMD}, the start of every JSON object the tool prints.
kelodb_json kelodb_json_head(const char* cmd);

// A file time as its ISO 8601 date, or "(no date: N)" when it has none.
std::string kelodb_date_text(std::uint64_t file_time);
// The same for JSON: the date, or null when it has none.
kelodb_json kelodb_date_json(std::uint64_t file_time);

// An error that ends the command: "kelodb CMD: MESSAGE\n" on stderr, or with
// --json {"version":1,"command":CMD,"error":MESSAGE} on stdout.
void kelodb_err(const char* cmd, const std::string& message);
// "kelodb CMD: warning: MESSAGE\n" on stderr, whatever the output mode.
void kelodb_warn(const char* cmd, const std::string& message);
void kelodb_err_raw(const std::string& text);

// A progress line on stderr, shown only when asked for, stderr is a terminal
// and the work is large enough to be worth watching.
struct kelodb_progress {
    int shown; // 1 when progress is being drawn
    std::int64_t total, done;
    int last_percent;
    std::string label;
};
void kelodb_progress_start(kelodb_progress* p, const char* cmd, std::int64_t total, int wanted);
void kelodb_progress_step(kelodb_progress* p, const std::string& what, std::int64_t bytes);
void kelodb_progress_end(kelodb_progress* p);

#endif
