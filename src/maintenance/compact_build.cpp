// Writing a store anew under the readers' lock: each pair's upload record
// as repair's plan keeps it, and the name records it names, each once.
#include "compact.h"

#include "store/compact_files.h"
#include "store/record_place.h"

#include "boundary/config.h"
#include "platform/platform.h"

#include <cstring>
#include <map>

namespace {

// Written out whenever this much waits in a new file's buffer.
const std::size_t out_chunk = 1 << 20;

// The new file of a store file, made new, or -1.
int create_new_file(int file)
{
    kelo_wide path[KELO_PATH_UNITS];
    const kelo_wide* name = file == KELO_FILE_DB ? KELO_COMPACT_DB_BUILDING : kelo_compact_name(file);
    if (!kelo_compact_path(name, path)) return -1;
    return plat.open(path, PLAT_CREATE_NEW);
}

} // namespace

int kelo_compact_flush(kelo_compaction* c, int file)
{
    kelo_compact_out& o = c->out[file];
    if (o.buf.empty()) return 1;
    int ok = o.fd >= 0 && plat.write(o.fd, o.buf.data(), o.buf.size()) == static_cast<std::int64_t>(o.buf.size());
    o.buf.clear();
    return ok;
}

// Appends n bytes to the new file; returns their position, or -1 when a
// write failed.
std::int64_t kelo_compact_append(kelo_compaction* c, int file, const unsigned char* bytes, std::size_t n)
{
    kelo_compact_out& o = c->out[file];
    std::int64_t at = o.end;
    o.end += static_cast<std::int64_t>(n);
    if (c->dry_run) return at;
    o.buf.insert(o.buf.end(), bytes, bytes + n);
    if (o.buf.size() >= out_chunk && !kelo_compact_flush(c, file)) return -1;
    return at;
}

// The new position of the name record at pos of the old names file, copied
// over the first time it is asked for (from read, when not null: its valid
// bytes as read already); 0 when it cannot be (not a valid record any more),
// -1 when a read or write failed.
std::int64_t kelo_compact_name_position(const kelo_examine_store* s, kelo_compaction* c, std::int32_t pos,
                                        const unsigned char* read)
{
    if (pos == 0) return 0;
    auto known = c->names.find(pos);
    if (known != c->names.end()) return known->second;
    if (!read) {
        c->name_bytes.resize(NAME_RECORD_SIZE);
        kelo_result r = kelo_record_at(s, KELO_FILE_NAMES, pos, c->name_bytes.data());
        if (r.code == KELO_MISSING) return 0;
        if (!kelo_is_ok(r)) return -1;
        if (!kelo_record_bytes_valid(c->name_bytes.data(), NAME_RECORD_SIZE)) return 0;
        read = c->name_bytes.data();
    }
    std::int64_t at = kelo_compact_append(c, KELO_FILE_NAMES, read, NAME_RECORD_SIZE);
    if (at < 0) return -1;
    c->names[pos] = static_cast<std::int32_t>(at);
    return at;
}

// Writes one pair's upload record (bytes as read, its name positions 0 when
// clear) with its name records and its TOC record into the new files; the
// upload record at, when 0 or more, is written over in place instead of
// appended. Returns 1, or 0 when a read or write failed.
int kelo_compact_put_pair(const kelo_examine_store* s, kelo_compaction* c, const unsigned char* bytes, int clear,
                          const unsigned char* names, std::int64_t at, std::int64_t* new_ofs)
{
    unsigned char rec[UPLOAD_RECORD_SIZE];
    std::memcpy(rec, bytes, sizeof rec);
    const std::size_t fields[] = {UR_LOCAL_NAME_OFS, UR_REMOTE_NAME_OFS};
    for (int r = 0; r < 2; r++) {
        const std::size_t f = fields[r];
        const unsigned char* read = names ? names + r * NAME_RECORD_SIZE : nullptr;
        std::int64_t to =
            clear ? 0 : kelo_compact_name_position(s, c, static_cast<std::int32_t>(kelo_get_u32(rec + f)), read);
        if (to < 0) return 0;
        kelo_put_u32(rec + f, static_cast<std::uint32_t>(to));
    }
    if (at >= 0) {
        *new_ofs = at;
        return c->dry_run ||
               plat.pwrite(c->out[KELO_FILE_DB].fd, rec, sizeof rec, at) == static_cast<std::int64_t>(sizeof rec);
    }
    *new_ofs = kelo_compact_append(c, KELO_FILE_DB, rec, sizeof rec);
    if (*new_ofs < 0) return 0;
    toc_record t;
    kelo_make_toc_record(kelo_key_text(reinterpret_cast<const char*>(rec + UR_HASH)).c_str(),
                         static_cast<std::int32_t>(*new_ofs), &t);
    unsigned char tb[TOC_RECORD_SIZE];
    kelo_encode_toc_record(&t, tb);
    return kelo_compact_append(c, KELO_FILE_TOC, tb, sizeof tb) >= 0;
}

void kelo_compact_init(kelo_compaction* c, int dry_run)
{
    c->dry_run = dry_run;
    for (kelo_compact_out& o : c->out) {
        o.fd = -1;
        o.end = 0;
        o.buf.clear();
    }
    c->pairs.clear();
    c->names.clear();
    std::memset(&c->stats, 0, sizeof c->stats);
}

void kelo_compact_close(kelo_compaction* c)
{
    for (kelo_compact_out& o : c->out) {
        if (o.fd >= 0) plat.close(o.fd);
        o.fd = -1;
        o.buf.clear();
    }
}

namespace {

// Opens the three new files and gives each its header, and the permission
// bits of the store file it replaces (the DB file's where that is missing).
kelo_result start_files(const kelo_examine_store* s, kelo_compaction* c)
{
    unsigned char mg[DB_HEADER_SIZE];
    kelo_put_u32(mg, DB_MAGIC);
    for (int file = 0; file < KELO_STORE_FILES; file++) {
        if (!c->dry_run) {
            c->out[file].fd = create_new_file(file);
            if (c->out[file].fd < 0) return kelo_fail(KELO_CANNOT_WRITE, file);
            const int like = s->file[file].fd >= 0 ? s->file[file].fd : s->file[KELO_FILE_DB].fd;
            if (like >= 0 && !plat.same_permissions(like, c->out[file].fd)) return kelo_fail(KELO_CANNOT_WRITE, file);
        }
        if (kelo_compact_append(c, file, mg, sizeof mg) < 0) return kelo_fail(KELO_CANNOT_WRITE, file);
    }
    return kelo_ok();
}

// The pairs to keep, as repair's plan has them, in one pass over each of
// the TOC and DB files, keeping a key and a position per pair and nothing
// per invalid or stale record: the first valid TOC record of each key that
// names a valid upload record of that key (on the grid or off it), in TOC
// order; then, for keys no such record keeps, the last valid upload record
// of the key on the grid, in DB order.
struct choosing {
    const kelo_examine_store* s;
    kelo_progress_step step;
    void* ctx;
    kelo_compact_stats* st;
    std::vector<std::pair<std::string, std::int64_t>> keep; // key, upload record
    std::unordered_map<std::string, std::int64_t> kept;     // key -> its index in keep
    std::unordered_map<std::string, std::int64_t> lost;     // keys the TOC lost -> last record
    std::int64_t db_valid, kept_on_grid;
    int failed;
};

int choose_toc(void* ctx, std::int64_t, const unsigned char* bytes)
{
    choosing* ch = static_cast<choosing*>(ctx);
    if (ch->step) ch->step(ch->ctx, KELO_FILE_TOC, TOC_RECORD_SIZE);
    toc_record t;
    kelo_decode_toc_record(bytes, &t);
    if (!kelo_toc_record_valid(&t)) {
        ch->st->toc_invalid++;
        return 1;
    }
    std::string key = kelo_key_text(t.hash);
    if (ch->kept.count(key)) {
        ch->st->toc_duplicate++;
        return 1;
    }
    unsigned char rec[UPLOAD_RECORD_SIZE];
    int where = kelo_land(ch->s, KELO_FILE_DB, t.db_ofs, rec);
    if (where == KELO_LANDS_UNREADABLE) {
        ch->failed = 1;
        return 0;
    }
    upload_record d;
    kelo_decode_upload_record(rec, &d);
    if (where != KELO_LANDS_ON_RECORD || !kelo_hash_equals(d.hash, key.c_str())) {
        ch->st->toc_naming_nothing++;
        return 1;
    }
    ch->kept[key] = static_cast<std::int64_t>(ch->keep.size());
    ch->keep.emplace_back(key, t.db_ofs);
    return 1;
}

int choose_db(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    choosing* ch = static_cast<choosing*>(ctx);
    if (ch->step) ch->step(ch->ctx, KELO_FILE_DB, UPLOAD_RECORD_SIZE);
    upload_record d;
    kelo_decode_upload_record(bytes, &d);
    if (!kelo_upload_record_valid(&d)) return 1;
    ch->db_valid++;
    // A key field without its terminator is no pair's key: never one to keep.
    if (!kelo_hash_field_ended(d.hash)) return 1;
    std::string key = kelo_key_text(d.hash);
    auto k = ch->kept.find(key);
    if (k == ch->kept.end())
        ch->lost[key] = pos;
    else if (ch->keep[static_cast<std::size_t>(k->second)].second == pos)
        ch->kept_on_grid++;
    return 1;
}

kelo_result choose_pairs(choosing* ch)
{
    if (!kelo_is_ok(kelo_each_record(ch->s, KELO_FILE_TOC, choose_toc, ch)) || ch->failed)
        return kelo_fail(KELO_CANNOT_READ, KELO_FILE_TOC);
    if (!kelo_is_ok(kelo_each_record(ch->s, KELO_FILE_DB, choose_db, ch)))
        return kelo_fail(KELO_CANNOT_READ, KELO_FILE_DB);
    std::map<std::int64_t, std::string> found_again;
    for (const auto& l : ch->lost) found_again[l.second] = l.first;
    for (const auto& f : found_again) {
        ch->keep.emplace_back(f.second, f.first);
        ch->kept_on_grid++;
        ch->st->toc_added++;
    }
    // The names file is not scanned: only the records named are read.
    if (ch->step) ch->step(ch->ctx, KELO_FILE_NAMES, ch->s->file[KELO_FILE_NAMES].size);
    return kelo_ok();
}

} // namespace

kelo_result kelo_compact_build(const kelo_examine_store* s, const std::set<std::string>& forget,
                               kelo_progress_step step, void* ctx, kelo_compaction* c)
{
    kelo_compact_stats& st = c->stats;
    for (int file = 0; file < KELO_STORE_FILES; file++) {
        const kelo_examine_file& f = s->file[file];
        st.old_size[file] = f.present ? f.size : 0;
        st.tail_bytes[file] = f.present ? kelo_grid_tail(f.size, kelo_record_size(file)) : 0;
    }
    choosing ch;
    ch.s = s;
    ch.step = step;
    ch.ctx = ctx;
    ch.st = &st;
    ch.db_valid = ch.kept_on_grid = 0;
    ch.failed = 0;
    kelo_result r = choose_pairs(&ch);
    if (!kelo_is_ok(r)) return r;
    ch.kept.clear();
    ch.lost.clear();
    r = start_files(s, c);
    if (!kelo_is_ok(r)) return r;

    unsigned char rec[UPLOAD_RECORD_SIZE];
    std::vector<unsigned char> names;
    for (const auto& k : ch.keep) {
        if (!kelo_is_ok(kelo_record_at(s, KELO_FILE_DB, k.second, rec)))
            return kelo_fail(KELO_CANNOT_READ, KELO_FILE_DB);
        kelo_compact_pair& p = c->pairs[k.first];
        p.old_ofs = k.second;
        std::memcpy(p.old_rec, rec, sizeof rec);
        p.new_ofs = -1;
        if (forget.count(k.first)) {
            st.forgotten++;
            continue;
        }
        // Paths that do not give the key are dropped, as repair drops them.
        upload_record d;
        kelo_decode_upload_record(rec, &d);
        // Each name record is read once: the bytes checked are those copied.
        kelo_paths paths;
        names.resize(2 * NAME_RECORD_SIZE);
        kelo_record_paths_into(s, &d, names.data(), &paths);
        if (paths.result == KELO_PATHS_UNREADABLE) return kelo_fail(KELO_CANNOT_READ, KELO_FILE_NAMES);
        int cleared = paths.result != KELO_PATHS_WHOLE;
        if (cleared && paths.result != KELO_PATHS_LOST) st.paths_cleared++;
        if (!kelo_compact_put_pair(s, c, rec, cleared, cleared ? nullptr : names.data(), -1, &p.new_ofs))
            return kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_DB);
        st.pairs++;
    }
    std::int64_t db_records = kelo_whole_records(st.old_size[KELO_FILE_DB], UPLOAD_RECORD_SIZE);
    st.invalid_uploads = db_records - ch.db_valid;
    st.stale_uploads = ch.db_valid - ch.kept_on_grid;
    std::int64_t names_records = kelo_whole_records(st.old_size[KELO_FILE_NAMES], NAME_RECORD_SIZE);
    std::int64_t names_kept = static_cast<std::int64_t>(c->names.size());
    st.names_dropped = names_records > names_kept ? names_records - names_kept : 0;
    for (int file = 0; file < KELO_STORE_FILES; file++) {
        st.new_size[file] = c->out[file].end;
        // Flushed to the disk here, under the readers' lock, so that the
        // exclusive part flushes only what it copies in.
        if (!c->dry_run && (!kelo_compact_flush(c, file) || !plat.sync(c->out[file].fd)))
            return kelo_fail(KELO_CANNOT_WRITE, file);
    }
    return kelo_ok();
}
