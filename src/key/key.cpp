#include "key.h"

#include "log/log.h"
#include "platform/utf.h"
#include "sha1.h"

#include <cstring>

namespace {

// Finishes sha into the key text at out (may be null); false, logged, when
// no digest can come out.
bool finish_key(sha1_state* sha, char* out)
{
    if (!SHA1Finish(sha)) {
        kelo_write_db_log(0, KELO_W("ERROR: kelo_string_hash SHA1Input failed!\n"));
        return false;
    }
    if (out) {
        // Ten digits each, with leading zeros: a 32-bit word never needs more,
        // so the key always fills exactly KELO_KEY_LENGTH bytes of its field.
        char key[KELO_KEY_FIELD] = {0};
        char* p = key;
        for (int i = 0; i < 5; i++) {
            if (i) *p++ = '_';
            std::uint32_t w = sha->digest[i];
            for (int d = 9; d >= 0; d--, w /= 10) p[d] = static_cast<char>('0' + w % 10);
            p += 10;
        }
        std::memcpy(out, key, KELO_KEY_LENGTH + 1);
    }
    return true;
}

const std::uint8_t* bytes_of(const char* text)
{
    return reinterpret_cast<const std::uint8_t*>(text);
}

// The local path as the key's UTF-8 into local8 (KELO_MAX_LOCAL_UTF8 + 1
// bytes). Returns its length, or -1 when it is too long for a key (logged;
// local8 is then empty).
int local_as_utf8(const kelo_wide* local, char* local8)
{
    int n = kelo_key_utf8(local, local8, KELO_MAX_LOCAL_UTF8 + 1);
    if (n >= 0) return n;
    local8[0] = 0;
    kelo_write_db_log(0, KELO_W("ERROR: kelo_path_hash: local path longer than %d UTF-8 bytes, no key\n"),
                      static_cast<int>(KELO_MAX_LOCAL_UTF8));
    return -1;
}

// Whether the pair's text, local "-" remote, is short enough for a key
// (else logged).
bool pair_fits(std::size_t local_n, std::size_t remote_n)
{
    if (local_n + 1 + remote_n <= KELO_MAX_PAIR_TEXT) return true;
    kelo_write_db_log(0, KELO_W("ERROR: kelo_path_hash: path pair longer than %d bytes, no key\n"),
                      static_cast<int>(KELO_MAX_PAIR_TEXT));
    return false;
}

// Hashes the pair's text, local "-" remote, without joining it: the local
// path converted into local8 and the text's length checked first (logged).
// With alone, the state after the local path is left there for its own key.
bool hash_pair(const kelo_wide* local, const char* remote, char* local8, char* pair_key, sha1_state* alone)
{
    local8[0] = 0;
    if (!local || !local[0]) return false;
    int n = local_as_utf8(local, local8);
    if (n < 0) return false;
    std::size_t remote_n = std::strlen(remote);
    if (!pair_fits(static_cast<std::size_t>(n), remote_n)) return false;
    sha1_state sha;
    SHA1Start(&sha);
    SHA1Input(&sha, bytes_of(local8), static_cast<std::size_t>(n));
    if (alone) *alone = sha;
    SHA1Input(&sha, bytes_of("-"), 1);
    SHA1Input(&sha, bytes_of(remote), remote_n);
    return finish_key(&sha, pair_key);
}

} // namespace

int kelo_key_utf8(const kelo_wide* text, char* out, std::size_t cap)
{
    // Names that differ only in unpaired surrogates, all legal on NTFS, would
    // share a key if each became U+FFFD.
    return kelo_utf16_to_utf8(text, out, cap, true);
}

bool kelo_string_hash(const char* text, char* out)
{
    sha1_state sha;
    SHA1Start(&sha);
    if (text) SHA1Input(&sha, bytes_of(text), std::strlen(text));
    return finish_key(&sha, out);
}

bool kelo_pair_keys(const kelo_wide* local, const char* remote, char* local8, char* pair_key, char* local_key,
                    char* remote_key)
{
    // The pair's text begins with the local path's: hashed once for both.
    sha1_state alone;
    if (!hash_pair(local, remote, local8, pair_key, &alone)) return false;
    if (!finish_key(&alone, local_key)) local_key[0] = 0;
    if (!kelo_string_hash(remote, remote_key)) remote_key[0] = 0;
    return true;
}

bool kelo_path_hash(const kelo_wide* local, const char* remote, char* out)
{
    char local8[KELO_MAX_LOCAL_UTF8 + 1];
    if (remote) return hash_pair(local, remote, local8, out, nullptr);
    if (!local || !local[0]) return false;
    if (local_as_utf8(local, local8) < 0) return false;
    return kelo_string_hash(local8, out);
}
