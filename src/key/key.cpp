#include "key.h"

#include "log/log.h"
#include "sha1.h"

#include <cstring>
#include <string>

bool kelo_string_hash(const char* text, char* out)
{
    sha1_state sha;
    SHA1Start(&sha);
    if (text) SHA1Input(&sha, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
    if (!SHA1Finish(&sha)) {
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
            std::uint32_t w = sha.digest[i];
            for (int d = 9; d >= 0; d--, w /= 10) p[d] = static_cast<char>('0' + w % 10);
            p += 10;
        }
        std::memcpy(out, key, KELO_KEY_LENGTH + 1);
    }
    return true;
}

bool kelo_path_hash(const kelo_wide* local, const char* remote, char* out)
{
    if (!local || !local[0]) return false;
    char local8[KELO_MAX_LOCAL_UTF8 + 1] = {0};
    if (plat.to_utf8(local, local8, sizeof local8) < 0) {
        kelo_write_db_log(0, KELO_W("ERROR: kelo_path_hash: local path longer than %d UTF-8 bytes, no key\n"),
                          static_cast<int>(KELO_MAX_LOCAL_UTF8));
        return false;
    }
    if (!remote) return kelo_string_hash(local8, out);
    std::string pair = std::string(local8) + "-" + remote;
    if (pair.size() > KELO_MAX_PAIR_TEXT) {
        kelo_write_db_log(0, KELO_W("ERROR: kelo_path_hash: path pair longer than %d bytes, no key\n"),
                          static_cast<int>(KELO_MAX_PAIR_TEXT));
        return false;
    }
    return kelo_string_hash(pair.c_str(), out);
}
