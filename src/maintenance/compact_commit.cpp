// The exclusive part of a compaction: what clients saved while the new
// files were built is copied in, then the new files are committed and put
// in place (compact_files.h). It reads the old TOC file once and the DB
// file once, in large blocks, so that the lock is held briefly.
#include "compact.h"

#include "store/compact_files.h"
#include "store/record_place.h"
#include "store/store_lock.h"

#include "boundary/config.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace {

// Bytes of the DB file read at once by the catch-up's pass.
const std::size_t db_block = 1 << 20;

// A key's first valid TOC record as the TOC reads now, and, once the DB
// file was read, whether it names a record the build did not see.
struct named_now {
    std::int64_t db_ofs;
    std::string key;
    std::int64_t changed; // its record's place in catching_up::records, or -1
};

// The catch-up reads the old TOC file once and then the DB file once, in
// large blocks in position order, instead of one read per pair.
struct catching_up {
    std::vector<named_now> named; // in TOC order
    std::unordered_set<std::string> seen;
    std::vector<unsigned char> records; // the changed ones' upload records
};

int note_toc_record(void* ctx, std::int64_t, const unsigned char* bytes)
{
    catching_up* u = static_cast<catching_up*>(ctx);
    toc_record t;
    kelo_decode_toc_record(bytes, &t);
    if (!kelo_toc_record_valid(&t)) return 1;
    std::string key = kelo_key_text(t.hash);
    if (!u->seen.insert(key).second) return 1;
    u->named.push_back({t.db_ofs, std::move(key), -1});
    return 1;
}

// Reads each named upload record and keeps those that differ from what the
// build saw. Returns 0 when a read failed.
int find_changed(const kelo_examine_store* s, const kelo_compaction* c, catching_up* u)
{
    std::vector<std::size_t> order(u->named.size());
    for (std::size_t i = 0; i < order.size(); i++) order[i] = i;
    std::sort(order.begin(), order.end(),
              [u](std::size_t a, std::size_t b) { return u->named[a].db_ofs < u->named[b].db_ofs; });
    const std::int64_t size = s->file[KELO_FILE_DB].present ? s->file[KELO_FILE_DB].size : 0;
    std::vector<unsigned char> block(db_block);
    std::int64_t from = 0, len = 0; // what block holds of the file
    for (std::size_t i : order) {
        named_now& n = u->named[i];
        const std::int64_t rs = static_cast<std::int64_t>(UPLOAD_RECORD_SIZE);
        // Not within the file: no record a lookup would take.
        if (n.db_ofs < 0 || n.db_ofs > size - rs) continue;
        if (n.db_ofs < from || n.db_ofs + rs > from + len) {
            from = n.db_ofs;
            len = size - from < static_cast<std::int64_t>(db_block) ? size - from : static_cast<std::int64_t>(db_block);
            if (!kelo_is_ok(kelo_bytes_at(s, KELO_FILE_DB, from, static_cast<std::size_t>(len), block.data())))
                return 0;
        }
        const unsigned char* rec = block.data() + (n.db_ofs - from);
        upload_record d;
        kelo_decode_upload_record(rec, &d);
        // A record a lookup would not take: what the build kept stays.
        if (!kelo_upload_record_valid(&d) || !kelo_hash_equals(d.hash, n.key.c_str())) continue;
        auto known = c->pairs.find(n.key);
        if (known != c->pairs.end() && known->second.old_ofs == n.db_ofs &&
            std::memcmp(known->second.old_rec, rec, UPLOAD_RECORD_SIZE) == 0)
            continue;
        n.changed = static_cast<std::int64_t>(u->records.size());
        u->records.insert(u->records.end(), rec, rec + UPLOAD_RECORD_SIZE);
    }
    return 1;
}

// Copies in one pair saved since the build: a new pair, a pair saved again,
// or a forgotten one that its client saved again (the save returned 1: it
// stays). Returns 0 when a read or write failed.
int copy_in(const kelo_examine_store* s, kelo_compaction* c, const named_now& n, const unsigned char* rec)
{
    upload_record d;
    kelo_decode_upload_record(rec, &d);
    kelo_paths paths;
    kelo_record_paths(s, &d, &paths);
    if (paths.result == KELO_PATHS_UNREADABLE) return 0;
    int clear = paths.result != KELO_PATHS_WHOLE;
    auto known = c->pairs.find(n.key);
    std::int64_t at = known != c->pairs.end() ? known->second.new_ofs : -1;
    std::int64_t new_ofs;
    if (!kelo_compact_put_pair(s, c, rec, clear, nullptr, at, &new_ofs)) return 0;
    kelo_compact_pair& p = c->pairs[n.key];
    p.old_ofs = n.db_ofs;
    std::memcpy(p.old_rec, rec, UPLOAD_RECORD_SIZE);
    p.new_ofs = new_ofs;
    c->stats.caught_up++;
    return 1;
}

// Everything saved since the build, copied in in TOC order. Returns 0 when
// a read or write failed.
int catch_up(const kelo_examine_store* s, kelo_compaction* c)
{
    catching_up u;
    if (!kelo_is_ok(kelo_each_record(s, KELO_FILE_TOC, note_toc_record, &u))) return 0;
    u.seen.clear();
    if (!find_changed(s, c, &u)) return 0;
    for (const named_now& n : u.named)
        if (n.changed >= 0 && !copy_in(s, c, n, u.records.data() + n.changed)) return 0;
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
    if (!catch_up(s, c)) return kelo_fail(KELO_CANNOT_READ, KELO_FILE_DB);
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
