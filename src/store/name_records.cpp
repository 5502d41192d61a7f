// Name records: each local and remote path stored once in the names file
// and found again by the key of the path alone.
#include "store.h"

#include "boundary/config.h"
#include "log/log.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "scan_cache.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

int kelo_plain_reads = 0;

} // namespace

void kelo_store_plain_reads(int on)
{
    kelo_plain_reads = on ? 1 : 0;
}

void kelo_names_file_start(names_file* nf, int prefer_write)
{
    nf->fd = -1;
    nf->writable = 0;
    nf->opened = 0;
    nf->prefer_write = prefer_write;
    nf->seen[0].pos = nf->seen[1].pos = -1;
    nf->next_seen = 0;
    nf->cache_current = 0;
    nf->known_end = -1;
}

void kelo_names_file_close(names_file* nf)
{
    if (nf->fd >= 0) plat.close(nf->fd);
    kelo_names_file_start(nf, nf->prefer_write);
}

namespace {

void forget_heads(names_file* nf)
{
    nf->seen[0].pos = nf->seen[1].pos = -1;
}

// Opens the names file once per call; a missing one simply holds no names yet.
int names_fd(names_file* nf)
{
    if (!nf->opened) {
        nf->opened = 1;
        // The names lookup has always kept quiet about a names file it cannot
        // open (its append says why); the pair check has not.
        nf->fd = nf->prefer_write ? kelo_open_for_save(upload_names_path, &nf->writable, 0)
                                  : kelo_open_store_file(upload_names_path, 1, nullptr);
    }
    return nf->fd;
}

int read_head(int fd, std::int64_t pos, name_head* out)
{
    std::memset(out->bytes, 0, sizeof out->bytes);
    out->pos = pos;
    std::int64_t n = plat.pread(fd, out->bytes, NR_NAME, pos);
    std::int64_t m = n == static_cast<std::int64_t>(NR_NAME)
                         ? plat.pread(fd, out->bytes + NAME_HEAD_ID2, 4, pos + static_cast<std::int64_t>(NR_ID2))
                         : 0;
    out->got = n < 0 || m < 0 ? -1 : m == 4 ? 1 : 0;
    return out->got;
}

// The plain form: the whole record read, as a scan reads it.
int read_whole(int fd, std::int64_t pos, name_head* out)
{
    std::vector<unsigned char> buf(NAME_RECORD_SIZE, 0);
    std::int64_t n = plat.pread(fd, buf.data(), buf.size(), pos);
    std::memset(out->bytes, 0, sizeof out->bytes);
    out->pos = pos;
    out->got = n < 0 ? -1 : n == static_cast<std::int64_t>(buf.size()) ? 1 : 0;
    if (out->got == 1) {
        std::memcpy(out->bytes, buf.data(), NR_NAME);
        std::memcpy(out->bytes + NAME_HEAD_ID2, buf.data() + NR_ID2, 4);
    }
    return out->got;
}

} // namespace

int kelo_read_name_head(names_file* nf, std::int64_t pos, name_head* out)
{
    int fd = names_fd(nf);
    if (fd < 0 || pos < 0) {
        out->pos = pos;
        out->got = -1;
        return -1;
    }
    if (kelo_plain_reads) {
        int own = plat.open(upload_names_path, PLAT_READ_ONLY);
        out->pos = pos;
        out->got = -1;
        if (own >= 0) {
            read_whole(own, pos, out);
            plat.close(own);
        }
        return out->got;
    }
    for (const name_head& h : nf->seen)
        if (h.pos == pos) {
            *out = h;
            return out->got;
        }
    // A read that failed may succeed when tried again: only what was read is kept.
    if (read_head(fd, pos, out) >= 0) {
        nf->seen[nf->next_seen] = *out;
        nf->next_seen = 1 - nf->next_seen;
    }
    return out->got;
}

void kelo_read_adjacent_heads(names_file* nf, std::int64_t pos)
{
    int fd = names_fd(nf);
    if (fd < 0 || pos < 0 || kelo_plain_reads) return;
    name_head a, b;
    std::memset(a.bytes, 0, sizeof a.bytes);
    std::memset(b.bytes, 0, sizeof b.bytes);
    a.pos = pos;
    b.pos = pos + static_cast<std::int64_t>(NAME_RECORD_SIZE);
    // The first one's id2 and the second one's head lie side by side.
    unsigned char joint[4 + NR_NAME];
    if (plat.pread(fd, a.bytes, NR_NAME, pos) != static_cast<std::int64_t>(NR_NAME)) return;
    std::int64_t n = plat.pread(fd, joint, sizeof joint, pos + static_cast<std::int64_t>(NR_ID2));
    if (n < 0) return;
    a.got = n >= 4;
    if (a.got) std::memcpy(a.bytes + NAME_HEAD_ID2, joint, 4);
    b.got = 0;
    if (n == static_cast<std::int64_t>(sizeof joint)) {
        std::memcpy(b.bytes, joint + 4, NR_NAME);
        std::int64_t m = plat.pread(fd, b.bytes + NAME_HEAD_ID2, 4, b.pos + static_cast<std::int64_t>(NR_ID2));
        if (m < 0) b.pos = -1; // failed: read again when asked
        b.got = m == 4;
    }
    nf->seen[0] = a;
    nf->seen[1] = b;
    nf->next_seen = 0;
}

std::int32_t kelo_lookup_name_record_in(names_file* nf, const char* key)
{
    if (!key || !key[0]) {
        kelo_write_db_log(0, KELO_W("ERROR: kelo_lookup_name_record NULL hash code, lookup failed\n"));
        return 0;
    }
    int fd = names_fd(nf);
    if (fd < 0) return 0;
    std::int32_t found = 0;
    if (kelo_names_cache_find(nf, key, &found)) return found;
    // Read up to the size the file had when the scan began, so that a file
    // that never ends cannot hold the call.
    plat_file_facts f;
    if (plat.facts(fd, &f)) {
        std::vector<unsigned char> buf(NAME_RECORD_SIZE);
        name_record rec;
        for (std::int64_t pos = DB_FIRST_RECORD;
             pos <= DB_MAX_POSITION && pos + static_cast<std::int64_t>(NAME_RECORD_SIZE) <= f.size;
             pos += NAME_RECORD_SIZE) {
            std::fill(buf.begin(), buf.end(), 0);
            if (plat.pread(fd, buf.data(), buf.size(), pos) != static_cast<std::int64_t>(buf.size())) break;
            kelo_decode_name_record(buf.data(), &rec);
            if (!kelo_name_record_valid(&rec)) continue;
            if (kelo_hash_equals(rec.hash, key)) {
                found = static_cast<std::int32_t>(pos);
                break;
            }
        }
    }
    return found;
}

std::int32_t kelo_lookup_name_record(const char* key)
{
    names_file nf;
    kelo_names_file_start(&nf, 0);
    std::int32_t found = kelo_lookup_name_record_in(&nf, key);
    kelo_names_file_close(&nf);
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

std::int32_t kelo_save_name_record_in(names_file* nf, const void* path, int is_remote, const char* key)
{
    const kelo_wide* local = static_cast<const kelo_wide*>(path);
    const char* remote = static_cast<const char*>(path);
    if (!path || (is_remote ? !remote[0] : !local[0])) return 0;

    char hh[KELO_KEY_FIELD] = {0};
    if (key) {
        std::memcpy(hh, key, std::min(std::strlen(key) + 1, sizeof hh));
    } else if (!(is_remote ? kelo_string_hash(remote, hh) : kelo_path_hash(local, nullptr, hh))) {
        // A path without a key could never be found again: store nothing
        // (the hasher has said why).
        return 0;
    }
    std::size_t bytes = is_remote ? std::strlen(remote) + 1 : 2 * wide_length(local) + 2;
    if (bytes > NAME_MAX_BYTES) bytes = NAME_MAX_BYTES;

    std::int32_t known = kelo_lookup_name_record_in(nf, hh);
    if (known > 0) return known;

    names_fd(nf);
    // Under the save's lock the file ends where this call's last append did.
    std::int64_t end = nf->writable && nf->known_end > 0
                           ? nf->known_end
                           : kelo_ready_for_append(&nf->fd, &nf->writable, upload_names_path);
    nf->known_end = -1;
    if (end == -3) return 0;
    // Only saves store names, and a save holds the store's exclusive lock:
    // no live writer owns a partial record at the end.
    std::int64_t pos = kelo_cut_partial_tail(nf->fd, upload_names_path, end, NAME_RECORD_SIZE);
    if (!kelo_append_allowed(upload_names_path, pos)) return 0;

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
    std::int64_t written = plat.pwrite(nf->fd, buf.data(), buf.size(), pos);
    std::uint32_t upos = static_cast<std::uint32_t>(pos);
    if (written != static_cast<std::int64_t>(buf.size())) {
        // The path is shown as text in its own width.
        std::string shown = is_remote ? std::string(remote) : kelo_utf8(local);
        kelo_write_db_log(0, KELO_W("ERROR: Writing name record %S at pos %lu failed!\n"), shown.c_str(), upos);
        kelo_undo_short_append(nf->fd, upload_names_path, pos, written, buf.size());
        forget_heads(nf);
        return 0;
    }
    if (is_remote)
        kelo_write_db_log(1, KELO_W("REMOTE NAME SAVED |%S| at pos %lu\n"), remote, upos);
    else
        kelo_write_db_log(1, KELO_W("LOCAL NAME SAVED |%s| at pos %lu\n"), local, upos);
    // What was read at or past the old end no longer stands.
    forget_heads(nf);
    nf->known_end = pos + static_cast<std::int64_t>(NAME_RECORD_SIZE);
    kelo_names_cache_appended(nf->fd, pos, buf.data());
    return static_cast<std::int32_t>(pos);
}

std::int32_t kelo_save_name_record(const void* path, int is_remote)
{
    names_file nf;
    kelo_names_file_start(&nf, 1);
    std::int32_t pos = kelo_save_name_record_in(&nf, path, is_remote, nullptr);
    kelo_names_file_close(&nf);
    return pos;
}
