// Telling apart two pairs that share a key: the key joins the two paths with
// "-", so (a-b, c) and (a, b-c) hash the same text. Their name records,
// each holding one path, differ.
#include "store.h"

#include "key/key.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace {

// What the name record at pos tells of the pair.
enum { HOLDS_NOTHING, HOLDS_OWN_PATH, HOLDS_TEXT };

// HOLDS_TEXT with the path held by the valid name record at pos as key
// text (kelo_key_utf8) in *out; HOLDS_OWN_PATH when its key is own_key (not
// null): a record holds the path its key was made of, this one's own, with
// no text to compare; HOLDS_NOTHING when no valid record can be read there. A record
// holds a path in its own encoding: one local path and one remote path with
// the same text share it.
int name_text(int fd, std::int32_t pos, const char* own_key, std::string* out)
{
    if (pos <= 0 || fd < 0) return HOLDS_NOTHING;
    unsigned char scratch[NAME_RECORD_SIZE];
    std::int64_t n;
    const unsigned char* bytes = kelo_read_name_record(fd, pos, scratch, &n);
    if (n != static_cast<std::int64_t>(NAME_RECORD_SIZE) || !kelo_name_bytes_valid(bytes)) return HOLDS_NOTHING;
    if (own_key && own_key[0] && kelo_hash_equals(reinterpret_cast<const char*>(bytes + NR_HASH), own_key))
        return HOLDS_OWN_PATH;
    name_record rec;
    kelo_decode_name_record(bytes, &rec);
    if (rec.is_remote) {
        out->assign(reinterpret_cast<const char*>(rec.name), kelo_name_remote_length(&rec));
        return HOLDS_TEXT;
    }
    std::vector<kelo_wide> units(NAME_LOCAL_UNITS);
    std::size_t len16 = kelo_name_local_path(&rec, units.data());
    out->assign(len16 * 3 + 1, '\0');
    int len = kelo_key_utf8(units.data(), &(*out)[0], out->size());
    out->resize(len < 0 ? 0 : static_cast<std::size_t>(len));
    return len >= 0 ? HOLDS_TEXT : HOLDS_NOTHING;
}

// The text the key was made of, the local path alone when there is no
// remote path; built into *text when a record holds a path to compare.
const std::string& key_text(std::string* text, const char* local8, const char* remote)
{
    if (text->empty()) *text = remote ? std::string(local8) + "-" + remote : std::string(local8);
    return *text;
}

bool begins_with(const std::string& s, const std::string& head)
{
    return s.size() >= head.size() && s.compare(0, head.size(), head) == 0;
}

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

int kelo_record_is_pair(const upload_record* rec, const kelo_wide* local, const char* local8, const char* remote,
                        const char* local_key, const char* remote_key, int names_fd)
{
    if (rec->local_name_ofs == 0 && rec->remote_name_ofs == 0) return 1;
    std::vector<char> converted;
    if (!local8) {
        converted.assign(KELO_MAX_LOCAL_UTF8 + 1, 0);
        if (!local || kelo_key_utf8(local, converted.data(), converted.size()) < 0) return 1;
        local8 = converted.data();
    }
    int fd = names_fd >= 0 ? names_fd : kelo_open_names_db(1);
    if (fd < 0) return 1;
    std::string text, held;
    bool other = false;
    if (name_text(fd, rec->local_name_ofs, local_key, &held) == HOLDS_TEXT)
        other = held != local8 && begins_with(key_text(&text, local8, remote), held + "-");
    if (!other && name_text(fd, rec->remote_name_ofs, remote_key, &held) == HOLDS_TEXT)
        other = (!remote || held != remote) && ends_with(key_text(&text, local8, remote), "-" + held);
    if (fd != names_fd) plat.close(fd);
    return other ? 0 : 1;
}
