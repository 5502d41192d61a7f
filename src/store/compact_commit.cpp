// The exclusive part of a compaction: what clients saved while the new
// files were built is copied in, then the new files are committed and put
// in place (compact_files.h). It reads the old TOC file once and each
// pair's upload record once, so that the lock is held briefly.
#include "compact.h"

#include "compact_files.h"
#include "record_place.h"
#include "store_lock.h"

#include "boundary/config.h"
#include "platform/platform.h"

#include <cstring>
#include <unordered_set>

namespace {

// One pass over the old TOC file: for each key's first valid record, the
// upload record it names now.
struct catching_up {
    kelo_examine_store* s;
    kelo_compaction* c;
    std::unordered_set<std::string> seen;
    int failed; // a read or write failed
};

int catch_up_one(void* ctx, std::int64_t, const unsigned char* bytes)
{
    catching_up* u = static_cast<catching_up*>(ctx);
    toc_record t;
    kelo_decode_toc_record(bytes, &t);
    if (!kelo_toc_record_valid(&t)) return 1;
    std::string key = kelo_key_text(t.hash);
    if (!u->seen.insert(key).second) return 1;
    unsigned char rec[UPLOAD_RECORD_SIZE];
    kelo_result r = kelo_record_at(u->s, KELO_FILE_DB, t.db_ofs, rec);
    if (r.code == KELO_MISSING) return 1;
    if (!kelo_is_ok(r)) {
        u->failed = 1;
        return 0;
    }
    upload_record d;
    kelo_decode_upload_record(rec, &d);
    // A record a lookup would not take: what the build kept stays.
    if (!kelo_upload_record_valid(&d) || !kelo_hash_equals(d.hash, key.c_str())) return 1;
    auto known = u->c->pairs.find(key);
    if (known != u->c->pairs.end() && known->second.old_ofs == t.db_ofs &&
        std::memcmp(known->second.old_rec, rec, sizeof rec) == 0)
        return 1;
    // Saved since the build: a new pair, a pair saved again, or a forgotten
    // one that its client saved again (the save returned 1: it stays).
    kelo_paths paths;
    kelo_record_paths(u->s, &d, &paths);
    if (paths.result == KELO_PATHS_UNREADABLE) {
        u->failed = 1;
        return 0;
    }
    int clear = paths.result != KELO_PATHS_WHOLE;
    std::int64_t at = known != u->c->pairs.end() ? known->second.new_ofs : -1;
    std::int64_t new_ofs;
    if (!kelo_compact_put_pair(u->s, u->c, rec, clear, at, &new_ofs)) {
        u->failed = 1;
        return 0;
    }
    kelo_compact_pair& p = u->c->pairs[key];
    p.old_ofs = t.db_ofs;
    std::memcpy(p.old_rec, rec, sizeof rec);
    p.new_ofs = new_ofs;
    u->c->stats.caught_up++;
    return 1;
}

// 1 when each new file is still the one this compaction made under its
// name (a repair or another compaction may have removed it meanwhile).
int files_are_ours(const kelo_compaction* c)
{
    for (int file = 0; file < KELO_STORE_FILES; file++) {
        kelo_wide path[KELO_PATH_UNITS];
        const kelo_wide* name = file == KELO_FILE_DB ? KELO_COMPACT_DB_BUILDING : kelo_compact_name(file);
        if (!kelo_compact_path(name, path) || !kelo_still_at_path(c->out[file].fd, path)) return 0;
    }
    return 1;
}

// A rename that another program's hold refuses for a moment is tried
// again after a growing pause, as opens are.
int rename_waiting(const kelo_wide* from, const kelo_wide* to)
{
    std::uint32_t pause = 10;
    for (std::uint32_t waited = 0;; waited += pause, pause *= 2) {
        if (plat.rename(from, to)) return 1;
        if (waited >= 2000) return 0;
        plat.sleep_ms(pause);
    }
}

// Puts the committed files in place, waiting for holders as a rename does.
int put_in_place_waiting()
{
    std::uint32_t pause = 10;
    for (std::uint32_t waited = 0;; waited += pause, pause *= 2) {
        if (kelo_compaction_put_in_place()) return 1;
        if (waited >= 2000) return 0;
        plat.sleep_ms(pause);
    }
}

} // namespace

kelo_result kelo_compact_commit(kelo_examine_store* s, kelo_compaction* c)
{
    for (int file = 0; file < KELO_STORE_FILES; file++)
        if (!kelo_compact_flush(c, file)) return kelo_fail(KELO_CANNOT_WRITE, file);
    catching_up u;
    u.s = s;
    u.c = c;
    u.failed = 0;
    kelo_result r = kelo_each_record(s, KELO_FILE_TOC, catch_up_one, &u);
    if (!kelo_is_ok(r) || u.failed) return kelo_fail(KELO_CANNOT_READ, KELO_FILE_DB);
    // On the disk before the commit, so that a power loss after it leaves
    // whole files to put in place.
    for (int file = 0; file < KELO_STORE_FILES; file++) {
        if (!kelo_compact_flush(c, file) || !plat.sync(c->out[file].fd)) return kelo_fail(KELO_CANNOT_WRITE, file);
        c->stats.new_size[file] = c->out[file].end;
    }
    if (!files_are_ours(c)) return kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_STORE);
    kelo_compact_close(c);
    // Windows renames nothing over a file open without delete sharing: the
    // store's own descriptors go first. The lock's stays, held to the end.
    for (kelo_examine_file& f : s->file) {
        if (f.fd >= 0) plat.close(f.fd);
        f.fd = -1;
    }
    kelo_wide building[KELO_PATH_UNITS], committed[KELO_PATH_UNITS];
    if (!kelo_compact_path(KELO_COMPACT_DB_BUILDING, building) ||
        !kelo_compact_path(kelo_compact_name(KELO_FILE_DB), committed) || !rename_waiting(building, committed) ||
        !plat.sync_dir(config_dir))
        return kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_DB);
    if (put_in_place_waiting()) return kelo_ok();
    // Nothing put in place yet: the commit is taken back, the old store
    // stays as it was. Else the next call finishes the renames.
    kelo_wide names_new[KELO_PATH_UNITS];
    if (kelo_compact_path(kelo_compact_name(KELO_FILE_NAMES), names_new) && plat.exists(names_new) &&
        plat.rename(committed, building) && plat.sync_dir(config_dir))
        return kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_NAMES);
    return kelo_fail(KELO_BUSY, KELO_FILE_STORE);
}

std::vector<std::basic_string<kelo_wide>> kelo_compact_leftover_names()
{
    return {kelo_compact_name(KELO_FILE_NAMES), kelo_compact_name(KELO_FILE_TOC), KELO_COMPACT_DB_BUILDING};
}
