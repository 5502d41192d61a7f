// Record keys: the SHA-1 digest of a text as five 10-digit decimal words
// joined by "_", 54 characters, kept in zero-filled 64-byte fields.
#ifndef KELO_KEY_H
#define KELO_KEY_H

#include "KELODesktopDB.h"

#include <cstddef>

const std::size_t KELO_KEY_LENGTH = 54;
const std::size_t KELO_KEY_FIELD = 64;
// Longest UTF-8 local path and longest pair text, terminator excluded.
const std::size_t KELO_MAX_LOCAL_UTF8 = 4095;
const std::size_t KELO_MAX_PAIR_TEXT = 8191;

// Hashes text and writes the key, terminated, at the start of out, which
// holds at least KELO_KEY_FIELD bytes (callers pass it zero-filled; out may
// be null). Returns true when the key was computed.
bool kelo_string_hash(const char* text, char* out);

// The key of a local path alone (remote null) or of the pair "local-remote",
// the local path taken as UTF-8. Returns false, leaving out untouched, for a
// null or empty local path, and (with a logged error) for a path or pair
// text too long to hash whole.
bool kelo_path_hash(const kelo_wide* local, const char* remote, char* out);

#endif
