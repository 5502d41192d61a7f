// Writing a store anew under the readers' lock: each pair's upload record
// as repair's plan keeps it, and the name records it names, each once.
#include "compact.h"

#include "compact_files.h"
#include "record_place.h"

#include "boundary/config.h"
#include "platform/platform.h"

#include <cstring>

namespace {

// Written out whenever this much waits in a new file's buffer.
const std::size_t out_chunk = 1 << 20;

struct building {
    const kelo_examine_store* s;
    kelo_compaction* c;
    std::int64_t db_valid;
};

int count_db(void* ctx, std::int64_t, const unsigned char* bytes)
{
    building* b = static_cast<building*>(ctx);
    if (kelo_record_bytes_valid(bytes, UPLOAD_RECORD_SIZE)) b->db_valid++;
    return 1;
}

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
// over the first time it is asked for; 0 when it cannot be (not a valid
// record any more), -1 when a read or write failed.
std::int64_t kelo_compact_name_position(const kelo_examine_store* s, kelo_compaction* c, std::int32_t pos)
{
    if (pos == 0) return 0;
    auto known = c->names.find(pos);
    if (known != c->names.end()) return known->second;
    std::vector<unsigned char> rec(NAME_RECORD_SIZE);
    kelo_result r = kelo_record_at(s, KELO_FILE_NAMES, pos, rec.data());
    if (r.code == KELO_MISSING) return 0;
    if (!kelo_is_ok(r)) return -1;
    if (!kelo_record_bytes_valid(rec.data(), NAME_RECORD_SIZE)) return 0;
    std::int64_t at = kelo_compact_append(c, KELO_FILE_NAMES, rec.data(), rec.size());
    if (at < 0) return -1;
    c->names[pos] = static_cast<std::int32_t>(at);
    return at;
}

// Writes one pair's upload record (bytes as read, its name positions 0 when
// clear) with its name records and its TOC record into the new files; the
// upload record at, when 0 or more, is written over in place instead of
// appended. Returns 1, or 0 when a read or write failed.
int kelo_compact_put_pair(const kelo_examine_store* s, kelo_compaction* c, const unsigned char* bytes, int clear,
                          std::int64_t at, std::int64_t* new_ofs)
{
    unsigned char rec[UPLOAD_RECORD_SIZE];
    std::memcpy(rec, bytes, sizeof rec);
    const std::size_t fields[] = {UR_LOCAL_NAME_OFS, UR_REMOTE_NAME_OFS};
    for (std::size_t f : fields) {
        std::int64_t to =
            clear ? 0 : kelo_compact_name_position(s, c, static_cast<std::int32_t>(kelo_get_u32(rec + f)));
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

void count_plan(const kelo_repair_plan& plan, kelo_compact_stats* st)
{
    for (const kelo_finding& f : plan.steps) {
        if (f.kind == KELO_R_TOC_ADDED) st->toc_added++;
        if (f.kind != KELO_R_TOC_DROPPED) continue;
        if (f.where == KELO_DROP_INVALID)
            st->toc_invalid++;
        else if (f.where == KELO_DROP_DUPLICATE)
            st->toc_duplicate++;
        else
            st->toc_naming_nothing++;
    }
}

// Opens the three new files and gives each its header.
kelo_result start_files(kelo_compaction* c)
{
    unsigned char mg[DB_HEADER_SIZE];
    kelo_put_u32(mg, DB_MAGIC);
    for (int file = 0; file < KELO_STORE_FILES; file++) {
        if (!c->dry_run) {
            c->out[file].fd = create_new_file(file);
            if (c->out[file].fd < 0) return kelo_fail(KELO_CANNOT_WRITE, file);
        }
        if (kelo_compact_append(c, file, mg, sizeof mg) < 0) return kelo_fail(KELO_CANNOT_WRITE, file);
    }
    return kelo_ok();
}

} // namespace

kelo_result kelo_compact_build(const kelo_examine_store* s, const std::set<std::string>& forget,
                               kelo_progress_step step, void* ctx, kelo_compaction* c)
{
    kelo_repair_plan plan;
    kelo_result r = kelo_plan_repair(s, step, ctx, &plan);
    if (!kelo_is_ok(r)) return r;
    building b = {s, c, 0};
    if (!kelo_is_ok(kelo_each_record(s, KELO_FILE_DB, count_db, &b))) return kelo_fail(KELO_CANNOT_READ, KELO_FILE_DB);
    kelo_compact_stats& st = c->stats;
    count_plan(plan, &st);
    for (int file = 0; file < KELO_STORE_FILES; file++) {
        const kelo_examine_file& f = s->file[file];
        st.old_size[file] = f.present ? f.size : 0;
        st.tail_bytes[file] = f.present ? kelo_grid_tail(f.size, kelo_record_size(file)) : 0;
    }
    r = start_files(c);
    if (!kelo_is_ok(r)) return r;

    std::set<std::int64_t> clear(plan.clear_names.begin(), plan.clear_names.end());
    std::int64_t kept_on_grid = 0;
    unsigned char rec[UPLOAD_RECORD_SIZE];
    for (std::size_t at = DB_HEADER_SIZE; at + TOC_RECORD_SIZE <= plan.toc_bytes.size(); at += TOC_RECORD_SIZE) {
        toc_record t;
        kelo_decode_toc_record(plan.toc_bytes.data() + at, &t);
        std::string key = kelo_key_text(t.hash);
        if (!kelo_is_ok(kelo_record_at(s, KELO_FILE_DB, t.db_ofs, rec)))
            return kelo_fail(KELO_CANNOT_READ, KELO_FILE_DB);
        if (kelo_record_on_grid(t.db_ofs, UPLOAD_RECORD_SIZE)) kept_on_grid++;
        kelo_compact_pair& p = c->pairs[key];
        p.old_ofs = t.db_ofs;
        std::memcpy(p.old_rec, rec, sizeof rec);
        p.new_ofs = -1;
        if (forget.count(key)) {
            st.forgotten++;
            continue;
        }
        int cleared = clear.count(t.db_ofs) > 0;
        if (cleared) st.paths_cleared++;
        if (!kelo_compact_put_pair(s, c, rec, cleared, -1, &p.new_ofs))
            return kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_DB);
        st.pairs++;
    }
    std::int64_t db_records = kelo_whole_records(st.old_size[KELO_FILE_DB], UPLOAD_RECORD_SIZE);
    st.invalid_uploads = db_records - b.db_valid;
    st.stale_uploads = b.db_valid - kept_on_grid;
    std::int64_t names_records = kelo_whole_records(st.old_size[KELO_FILE_NAMES], NAME_RECORD_SIZE);
    std::int64_t names_kept = static_cast<std::int64_t>(c->names.size());
    st.names_dropped = names_records > names_kept ? names_records - names_kept : 0;
    for (int file = 0; file < KELO_STORE_FILES; file++) {
        st.new_size[file] = c->out[file].end;
        if (!c->dry_run && !kelo_compact_flush(c, file)) return kelo_fail(KELO_CANNOT_WRITE, file);
    }
    return kelo_ok();
}
