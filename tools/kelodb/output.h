// What the tool prints: results on stdout, errors and progress on stderr.
#ifndef KELODB_OUTPUT_H
#define KELODB_OUTPUT_H

#include <cstdint>
#include <string>

void kelodb_out(const std::string& text);
// "kelodb CMD: MESSAGE\n" on stderr.
void kelodb_err(const char* cmd, const std::string& message);
void kelodb_err_raw(const std::string& text);

// text as a JSON string literal, quotes included. Bytes that are not valid
// UTF-8 become U+FFFD so that the output stays valid JSON.
std::string kelodb_json_string(const std::string& text);

// A progress line on stderr, shown only when stderr is a terminal and the
// work is large enough to be worth watching.
struct kelodb_progress {
    int shown; // 1 when progress is being drawn
    std::int64_t total, done;
    int last_percent;
    std::string label;
};
void kelodb_progress_start(kelodb_progress* p, const char* cmd, std::int64_t total);
void kelodb_progress_step(kelodb_progress* p, const std::string& what, std::int64_t bytes);
void kelodb_progress_end(kelodb_progress* p);

#endif
