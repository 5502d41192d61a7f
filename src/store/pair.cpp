// Telling apart two pairs that share a key: the key joins the two paths with
// "-", so (a-b, c) and (a, b-c) hash the same text. Their name records,
// keyed by each path alone, differ.
#include "store.h"

#include "log/log.h"
#include "platform/platform.h"

#include <vector>

namespace {

// 1 when the name record at pos holds key, or cannot be read as a valid
// record (nothing to compare); 0 when it holds another key.
int name_matches(int fd, std::int32_t pos, const char* key)
{
    if (pos == 0 || fd < 0) return 1;
    if (pos < 0 || plat.seek(fd, pos, PLAT_SEEK_SET) != pos) return 1;
    std::vector<unsigned char> buf(NAME_RECORD_SIZE, 0);
    if (plat.read(fd, buf.data(), buf.size()) != static_cast<std::int64_t>(buf.size())) return 1;
    name_record rec;
    kelo_decode_name_record(buf.data(), &rec);
    if (!kelo_name_record_valid(&rec)) return 1;
    return key[0] && kelo_hash_equals(rec.hash, key);
}

} // namespace

int kelo_record_is_pair(const upload_record* rec, const kelo_wide* local, const char* remote)
{
    if (rec->local_name_ofs == 0 && rec->remote_name_ofs == 0) return 1;
    char local_key[KELO_KEY_FIELD] = {0};
    char remote_key[KELO_KEY_FIELD] = {0};
    kelo_path_hash(local, nullptr, local_key);
    // No remote path has no key: it matches no stored remote name.
    if (remote) kelo_string_hash(remote, remote_key);
    int fd = kelo_open_names_db(1);
    int same = name_matches(fd, rec->local_name_ofs, local_key) && name_matches(fd, rec->remote_name_ofs, remote_key);
    if (fd >= 0) plat.close(fd);
    return same;
}

int kelo_position_is_pair(std::int32_t ofs, const kelo_wide* local, const char* remote)
{
    int fd = kelo_open_upload_db(1);
    if (fd < 0) return 1;
    unsigned char buf[UPLOAD_RECORD_SIZE] = {0};
    std::int64_t n = ofs >= 0 && plat.seek(fd, ofs, PLAT_SEEK_SET) == ofs ? plat.read(fd, buf, sizeof buf) : 0;
    plat.close(fd);
    if (n != static_cast<std::int64_t>(sizeof buf)) return 1;
    upload_record rec;
    kelo_decode_upload_record(buf, &rec);
    if (!kelo_upload_record_valid(&rec)) return 1;
    return kelo_record_is_pair(&rec, local, remote);
}
