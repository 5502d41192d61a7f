// Name records: each local and remote path stored once in the names file
// and found again by the key of the path alone.
#include "store.h"

#include "boundary/config.h"
#include "log/log.h"
#include "platform/open_retry.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "scan_cache.h"

#include <cstring>
#include <string>
#include <vector>

std::int32_t kelo_lookup_name_record(const char* key)
{
    return kelo_lookup_name_record_fd(key, -1);
}

std::int32_t kelo_lookup_name_record_fd(const char* key, int names_fd)
{
    if (!key || !key[0]) {
        kelo_write_db_log(0, KELO_W("ERROR: kelo_lookup_name_record NULL hash code, lookup failed\n"));
        return 0;
    }
    // A missing names file simply holds no names yet. A descriptor, not a
    // stream: the scan cache checks the file through it.
    int fd = names_fd >= 0 ? names_fd : plat_open_retrying(upload_names_path, PLAT_READ_ONLY);
    if (fd < 0) return 0;
    std::int32_t found = 0;
    if (kelo_names_cache_find(fd, key, &found)) {
        if (fd != names_fd) plat.close(fd);
        return found;
    }
    // Read up to the size the file had when the scan began, so that a file
    // that never ends cannot hold the call.
    plat_file_facts f;
    if (plat.facts(fd, &f)) {
        std::vector<unsigned char> buf(NAME_RECORD_SIZE);
        for (std::int64_t pos = DB_FIRST_RECORD;
             pos <= DB_MAX_POSITION && pos + static_cast<std::int64_t>(NAME_RECORD_SIZE) <= f.size;
             pos += NAME_RECORD_SIZE) {
            if (plat.pread(fd, buf.data(), buf.size(), pos) != static_cast<std::int64_t>(buf.size())) break;
            if (!kelo_name_bytes_valid(buf.data())) continue;
            if (kelo_hash_equals(reinterpret_cast<const char*>(buf.data() + NR_HASH), key)) {
                found = static_cast<std::int32_t>(pos);
                break;
            }
        }
    }
    if (fd != names_fd) plat.close(fd);
    return found;
}

namespace {

std::size_t wide_length(const kelo_wide* w)
{
    std::size_t n = 0;
    while (w[n]) n++;
    return n;
}

} // namespace

std::int32_t kelo_save_name_record(const void* path, int is_remote)
{
    std::int32_t pos = 0;
    kelo_store_name_record(path, is_remote, nullptr, &pos, -1);
    return pos;
}

int kelo_store_name_record(const void* path, int is_remote, const char* key, std::int32_t* pos_out, int names_fd)
{
    *pos_out = 0;
    const kelo_wide* local = static_cast<const kelo_wide*>(path);
    const char* remote = static_cast<const char*>(path);
    if (!path || (is_remote ? !remote[0] : !local[0])) return 1;

    char hh[KELO_KEY_FIELD] = {0};
    // A path without a key could never be found again: store nothing
    // (the hasher has said why).
    if (key) {
        if (!key[0]) return 1;
        std::memcpy(hh, key, KELO_KEY_FIELD);
    } else if (!(is_remote ? kelo_string_hash(remote, hh) : kelo_path_hash(local, nullptr, hh))) {
        return 1;
    }
    std::size_t bytes = is_remote ? std::strlen(remote) + 1 : 2 * wide_length(local) + 2;
    if (bytes > NAME_MAX_BYTES) bytes = NAME_MAX_BYTES;

    std::int32_t known = kelo_lookup_name_record_fd(hh, names_fd);
    if (known > 0) {
        *pos_out = known;
        return 1;
    }

    // The end is sought below, under the save's lock.
    int fd = kelo_open_db_file_at(upload_names_path, 0, 0);
    if (fd < 0) return 0;
    // Only saves store names, and a save holds the store's exclusive lock:
    // no live writer owns a partial record at the end.
    std::int64_t pos;
    int room = kelo_append_position(fd, upload_names_path, plat.seek(fd, 0, PLAT_SEEK_END), NAME_RECORD_SIZE,
                                    DB_MAX_POSITION, &pos);
    if (room != KELO_APPEND_OK) {
        int closed = kelo_close_written(fd, upload_names_path);
        // Full for good: the pair is still found by its key, without paths.
        return closed && room == KELO_APPEND_FULL;
    }
    name_record rec;
    std::memset(&rec, 0, sizeof rec);
    rec.id1 = DB_MAGIC;
    rec.id2 = DB_MAGIC;
    rec.is_remote = is_remote ? 1 : 0;
    std::memcpy(rec.hash, hh, KELO_KEY_FIELD);
    if (is_remote) {
        std::memcpy(rec.name, remote, bytes);
    } else {
        // Stored as little-endian UTF-16 units whatever the platform.
        for (std::size_t i = 0; i < bytes / 2; i++) {
            rec.name[2 * i] = static_cast<unsigned char>(local[i] & 0xff);
            rec.name[2 * i + 1] = static_cast<unsigned char>((local[i] >> 8) & 0xff);
        }
    }
    std::vector<unsigned char> buf(NAME_RECORD_SIZE);
    kelo_encode_name_record(&rec, buf.data());
    std::int64_t written = plat.write(fd, buf.data(), buf.size());
    // What was read at or past the old end no longer stands.
    kelo_name_memo_clear();
    std::uint32_t upos = static_cast<std::uint32_t>(pos);
    if (written != static_cast<std::int64_t>(buf.size())) {
        // The path is shown as text in its own width.
        std::string shown = is_remote ? std::string(remote) : kelo_utf8(local);
        kelo_write_db_log(0, KELO_W("ERROR: Writing name record %S at pos %lu failed!\n"), shown.c_str(), upos);
        kelo_undo_short_append(fd, upload_names_path, pos, written, buf.size());
        kelo_close_written(fd, upload_names_path);
        return 0;
    }
    if (is_remote)
        kelo_write_db_log(1, KELO_W("REMOTE NAME SAVED |%S| at pos %lu\n"), remote, upos);
    else
        kelo_write_db_log(1, KELO_W("LOCAL NAME SAVED |%s| at pos %lu\n"), local, upos);
    kelo_names_cache_appended(fd, pos, buf.data());
    if (!kelo_close_written(fd, upload_names_path)) return 0;
    *pos_out = static_cast<std::int32_t>(pos);
    return 1;
}
