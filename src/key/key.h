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

// A local path as the UTF-8 text its keys are made of (cap bytes, terminator
// included): an unpaired surrogate keeps its own three bytes (ED A0 80 to
// ED BF BF) where log and dump text show U+FFFD. Returns the bytes written
// without the terminator, or -1 when they do not fit.
int kelo_key_utf8(const kelo_wide* text, char* out, std::size_t cap);

// Hashes text and writes the key, terminated, at the start of out, which
// holds at least KELO_KEY_FIELD bytes (callers pass it zero-filled; out may
// be null). Returns true when the key was computed.
bool kelo_string_hash(const char* text, char* out);

// The key of a local path alone (remote null) or of the pair "local-remote",
// the local path taken as UTF-8. Returns false, leaving out untouched, for a
// null or empty local path, and (with a logged error) for a path or pair
// text too long to hash whole.
bool kelo_path_hash(const kelo_wide* local, const char* remote, char* out);

// What a save needs of a pair (remote not null), the local path converted
// and hashed once: the local path as UTF-8 in local8 (KELO_MAX_LOCAL_UTF8 + 1
// bytes), and the keys of the pair, of the local path alone and of the
// remote path alone (each field zero-filled by the caller). Returns what
// kelo_path_hash returns for the pair; a path key that cannot be computed is
// left empty.
bool kelo_pair_keys(const kelo_wide* local, const char* remote, char* local8, char* pair_key, char* local_key,
                    char* remote_key);

#endif
