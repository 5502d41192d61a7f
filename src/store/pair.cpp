// Telling apart two pairs that share a key: the key joins the two paths with
// "-", so (a-b, c) and (a, b-c) hash the same text. Their name records,
// each holding one path, differ.
#include "store.h"

#include "platform/platform.h"

#include <string>
#include <vector>

namespace {

// The path held by the valid name record at pos, as UTF-8 text, in *out; 0
// when no valid record can be read there. A record holds a path in its own
// encoding: one local path and one remote path with the same text share it.
int name_text(int fd, std::int32_t pos, std::string* out)
{
    if (pos <= 0 || fd < 0) return 0;
    std::vector<unsigned char> buf(NAME_RECORD_SIZE, 0);
    if (kelo_read_name_record(fd, pos, buf.data()) != static_cast<std::int64_t>(buf.size())) return 0;
    name_record rec;
    kelo_decode_name_record(buf.data(), &rec);
    if (!kelo_name_record_valid(&rec)) return 0;
    if (rec.is_remote) {
        out->assign(reinterpret_cast<const char*>(rec.name), kelo_name_remote_length(&rec));
        return 1;
    }
    std::vector<kelo_wide> units(NAME_LOCAL_UNITS);
    std::size_t n = kelo_name_local_path(&rec, units.data());
    out->assign(n * 3 + 1, '\0');
    int len = plat.to_utf8(units.data(), &(*out)[0], out->size());
    out->resize(len < 0 ? 0 : static_cast<std::size_t>(len));
    return len >= 0;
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

int kelo_record_is_pair(const upload_record* rec, const kelo_wide* local, const char* remote)
{
    return kelo_record_is_pair_fd(rec, local, remote, -1);
}

int kelo_record_is_pair_fd(const upload_record* rec, const kelo_wide* local, const char* remote, int names_fd)
{
    if (rec->local_name_ofs == 0 && rec->remote_name_ofs == 0) return 1;
    // The text the key was made of: the local path alone when there is no
    // remote path.
    std::vector<char> local8(KELO_MAX_LOCAL_UTF8 + 1, 0);
    if (!local || plat.to_utf8(local, local8.data(), local8.size()) < 0) return 1;
    const std::string mine_local(local8.data());
    const std::string text = remote ? mine_local + "-" + remote : mine_local;
    int fd = names_fd >= 0 ? names_fd : kelo_open_names_db(1);
    if (fd < 0) return 1;
    std::string held;
    bool other = false;
    if (name_text(fd, rec->local_name_ofs, &held)) other = held != mine_local && begins_with(text, held + "-");
    if (!other && name_text(fd, rec->remote_name_ofs, &held))
        other = (!remote || held != remote) && ends_with(text, "-" + held);
    if (fd != names_fd) plat.close(fd);
    return other ? 0 : 1;
}
