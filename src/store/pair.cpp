// Telling apart two pairs that share a key: the key joins the two paths with
// "-", so (a-b, c) and (a, b-c) hash the same text. Their name records,
// each holding one path, differ.
#include "store.h"

#include "boundary/config.h"
#include "key/key.h"
#include "platform/open_retry.h"
#include "platform/platform.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The names file opened for reading by position, silently as its scan opens
// it: a save reports the file once, where it opens it for writing, and no
// other call needs it. -1 when it cannot be opened.
int open_names_quietly()
{
    return kelo_keep_if_ours(plat_open_retrying(upload_names_path, PLAT_READ_ONLY));
}

// 1 when text hashes to key.
int text_gives_key(const std::string& text, const char* key)
{
    char hh[KELO_KEY_FIELD] = {0};
    return kelo_string_hash(text.c_str(), hh) && kelo_hash_equals(hh, key);
}

// What the name record at pos tells of the pair.
enum { HOLDS_NOTHING, HOLDS_OWN_PATH, HOLDS_TEXT };

// HOLDS_TEXT with the path held by the valid name record at pos as key
// text (kelo_key_utf8) in *out; HOLDS_OWN_PATH when its key field is own_key
// (not null): it holds this very path (when check_text is set, only if its
// path text gives that key too, which costs a hash); HOLDS_NOTHING when no
// valid record can be read there. A record holds a path in its own
// encoding: one local path and one remote path with the same text share it.
int name_text(int fd, std::int32_t pos, const char* own_key, bool check_text, std::string* out)
{
    if (pos <= 0 || fd < 0) return HOLDS_NOTHING;
    // Whether it is valid and its key field are in its head and last word;
    // only a record of another path is read whole, for its text.
    name_head h;
    if (kelo_read_name_head(fd, pos, &h) != static_cast<std::int64_t>(NAME_RECORD_SIZE) ||
        !kelo_name_ends_valid(h.head, h.id2))
        return HOLDS_NOTHING;
    bool own = own_key && own_key[0] && kelo_hash_equals(reinterpret_cast<const char*>(h.head + NR_HASH), own_key);
    if (own && !check_text) return HOLDS_OWN_PATH;
    unsigned char scratch[NAME_RECORD_SIZE];
    std::int64_t n;
    const unsigned char* bytes = kelo_read_name_record(fd, pos, scratch, &n);
    if (n != static_cast<std::int64_t>(NAME_RECORD_SIZE) || !kelo_name_bytes_valid(bytes)) return HOLDS_NOTHING;
    if (own_key && own_key[0] && kelo_hash_equals(reinterpret_cast<const char*>(bytes + NR_HASH), own_key) &&
        (!check_text || kelo_name_gives_key(bytes, own_key)))
        return HOLDS_OWN_PATH;
    return kelo_name_key_text(bytes, out) ? HOLDS_TEXT : HOLDS_NOTHING;
}

// The path of a decoded name record as key text; *whole is 0 when the path
// filled the field (cut to it, no terminator within).
int key_text_of(const name_record* rec, std::string* out, int* whole)
{
    if (rec->is_remote) {
        std::size_t len = kelo_name_remote_length(rec);
        *whole = len < NAME_MAX_BYTES;
        out->assign(reinterpret_cast<const char*>(rec->name), len);
        return 1;
    }
    std::vector<kelo_wide> units(NAME_LOCAL_UNITS);
    std::size_t len16 = kelo_name_local_path(rec, units.data());
    *whole = 2 * len16 < NAME_MAX_BYTES;
    out->assign(len16 * 3 + 1, '\0');
    int len = kelo_key_utf8(units.data(), &(*out)[0], out->size());
    out->resize(len < 0 ? 0 : static_cast<std::size_t>(len));
    return len >= 0;
}

} // namespace

int kelo_name_key_text(const unsigned char* bytes, std::string* out)
{
    std::unique_ptr<name_record> rec(new name_record);
    kelo_decode_name_record(bytes, rec.get());
    int whole;
    return key_text_of(rec.get(), out, &whole);
}

int kelo_name_gives_key(const unsigned char* bytes, const char* key)
{
    if (!key || !key[0]) return 0;
    std::unique_ptr<name_record> rec(new name_record);
    kelo_decode_name_record(bytes, rec.get());
    std::string text;
    int whole;
    int converted = key_text_of(rec.get(), &text, &whole);
    // A path cut to the field has only its key field to go by.
    if (!whole) return 1;
    return converted && text_gives_key(text, key);
}

int kelo_record_is_pair(const upload_record* rec, const kelo_wide* local, const char* local8, const char* remote,
                        const char* local_key, const char* remote_key, int names_fd)
{
    if (rec->local_name_ofs == 0 || rec->remote_name_ofs == 0) return 1;
    std::vector<char> converted;
    if (!local8) {
        converted.assign(KELO_MAX_LOCAL_UTF8 + 1, 0);
        if (!local || kelo_key_utf8(local, converted.data(), converted.size()) < 0) return 1;
        local8 = converted.data();
    }
    int fd = names_fd >= 0 ? names_fd : open_names_quietly();
    if (fd < 0) return 1;
    // Another pair is proven only by both its paths: each held whole, joined
    // with "-" they give this pair's key text, and they are not this pair's.
    // One path that fits is no proof: after the names file was lost and
    // written again, a position may hold any path.
    std::string held_local, held_remote;
    // A record whose key field is the path's own is taken as this pair's
    // without hashing its text: damage there cannot prove another pair.
    int held_l = name_text(fd, rec->local_name_ofs, local_key, false, &held_local);
    int held_r = name_text(fd, rec->remote_name_ofs, remote_key, false, &held_remote);
    bool other = held_l == HOLDS_TEXT && held_r == HOLDS_TEXT;
    if (fd != names_fd) plat.close(fd);
    if (!other) return 1;
    std::string text = remote ? std::string(local8) + "-" + remote : std::string(local8);
    bool own = remote && held_local == local8 && held_remote == remote;
    return !own && held_local + "-" + held_remote == text ? 0 : 1;
}

int kelo_name_record_holds(int names_fd, std::int32_t pos, const char* key)
{
    if (!key || !key[0]) return 0;
    int fd = names_fd >= 0 ? names_fd : open_names_quietly();
    std::string unused;
    int own = name_text(fd, pos, key, true, &unused) == HOLDS_OWN_PATH;
    if (fd >= 0 && fd != names_fd) plat.close(fd);
    return own;
}
