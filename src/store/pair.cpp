// Telling apart two pairs that share a key: the key joins the two paths with
// "-", so (a-b, c) and (a, b-c) hash the same text. Their name records,
// keyed by each path alone, differ.
#include "store.h"

#include "log/log.h"
#include "platform/platform.h"

namespace {

// 1 when the name record at pos holds key, or cannot be read as a valid
// record (nothing to compare); 0 when it holds another key. Only the head
// and id2 are read: nothing else takes part.
int name_matches(names_file* nf, std::int32_t pos, const char* key)
{
    if (pos == 0) return 1;
    name_head h;
    if (kelo_read_name_head(nf, pos, &h) != 1) return 1;
    if (kelo_get_u32(h.bytes + NR_ID1) != DB_MAGIC || kelo_get_u32(h.bytes + NAME_HEAD_ID2) != DB_MAGIC) return 1;
    return key[0] && kelo_hash_equals(reinterpret_cast<const char*>(h.bytes + NR_HASH), key);
}

} // namespace

int kelo_record_is_pair_in(const upload_record* rec, names_file* nf, const char* local_key, const char* remote_key)
{
    if (rec->local_name_ofs == 0 && rec->remote_name_ofs == 0) return 1;
    // A pair saved with both names new has them side by side.
    if (rec->local_name_ofs > 0 && static_cast<std::int64_t>(rec->remote_name_ofs) ==
                                       rec->local_name_ofs + static_cast<std::int64_t>(NAME_RECORD_SIZE))
        kelo_read_adjacent_heads(nf, rec->local_name_ofs);
    return name_matches(nf, rec->local_name_ofs, local_key) && name_matches(nf, rec->remote_name_ofs, remote_key);
}

int kelo_record_is_pair(const upload_record* rec, const kelo_wide* local, const char* remote)
{
    if (rec->local_name_ofs == 0 && rec->remote_name_ofs == 0) return 1;
    char local_key[KELO_KEY_FIELD] = {0};
    char remote_key[KELO_KEY_FIELD] = {0};
    kelo_path_hash(local, nullptr, local_key);
    // No remote path has no key: it matches no stored remote name.
    if (remote) kelo_string_hash(remote, remote_key);
    names_file nf;
    kelo_names_file_start(&nf, 0);
    int same = kelo_record_is_pair_in(rec, &nf, local_key, remote_key);
    kelo_names_file_close(&nf);
    return same;
}

int kelo_position_is_pair_in(int db_fd, std::int32_t ofs, names_file* nf, const char* local_key, const char* remote_key)
{
    unsigned char buf[UPLOAD_RECORD_SIZE] = {0};
    if (ofs < 0 || plat.pread(db_fd, buf, sizeof buf, ofs) != static_cast<std::int64_t>(sizeof buf)) return 1;
    upload_record rec;
    kelo_decode_upload_record(buf, &rec);
    if (!kelo_upload_record_valid(&rec)) return 1;
    return kelo_record_is_pair_in(&rec, nf, local_key, remote_key);
}
