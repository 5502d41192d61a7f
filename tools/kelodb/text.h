// Conversions between the command line's UTF-8 and the library's values:
// wide strings, file times as ISO 8601 UTC dates, unsigned numbers.
#ifndef KELODB_TEXT_H
#define KELODB_TEXT_H

#include "KELODesktopDB.h"

#include <cstdint>
#include <string>

typedef std::basic_string<kelo_wide> kelodb_wstr;

// Strict UTF-8 to UTF-16. Returns 1, or 0 for bytes that are not UTF-8.
int kelodb_to_wide(const std::string& utf8, kelodb_wstr* out);
// UTF-16 to UTF-8 (unpaired surrogates become U+FFFD).
std::string kelodb_to_utf8(const kelo_wide* wide);

// A file time as "YYYY-MM-DDTHH:MM:SS.mmmZ"; empty when it has no date.
std::string kelodb_iso_date(std::uint64_t file_time);
// Reads "YYYY-MM-DDTHH:MM:SS[.fraction]Z" or a plain decimal file time.
// Returns 1, or 0 when text is neither.
int kelodb_parse_file_time(const std::string& text, std::uint64_t* out);
// Reads an unsigned decimal 64-bit number. Returns 1, or 0 when text is not one.
int kelodb_parse_u64(const std::string& text, std::uint64_t* out);

std::string kelodb_num(std::int64_t v);
std::string kelodb_unum(std::uint64_t v);

#endif
