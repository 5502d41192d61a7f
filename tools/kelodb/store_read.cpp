/*
 * Opens a store for a command and hands its records on one at a time. kelodb_with_store has
 * kelo_read_store call run_work, while kelodb_on_store calls it directly on files that are already
 * open. run_work fills a kelodb_store from the files' sizes and headers and runs the command's
 * callback on it; the other functions that take a kelodb_store are meant for use inside that
 * callback. The kelodb_store lives on run_work's stack, so no pointer to it may be kept after the
 * callback returns.
 */
#include "store_read.h"

#include "store_dir.h"

#include "store/record_place.h"
#include "maintenance/store_check.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

struct with_store {
    const char* cmd;
    int progress;
    int (*work)(kelodb_store* st, void* ctx);
    void* ctx;
};

int run_work(const kelo_examine_store* s, void* ctx)
{
    const with_store* w = static_cast<const with_store*>(ctx);
    kelodb_store st;
    st.cmd = w->cmd;
    st.s = s;
    std::int64_t total = 0;
    for (int i = 0; i < KELO_STORE_FILES; i++) {
        kelodb_file& f = st.file[i];
        const kelo_examine_file& in = s->file[i];
        f.name = kelodb_file_name(i);
        f.record_size = kelo_record_size(i);
        f.present = in.present;
        // A missing file counts as size 0 whatever in.size holds, and the record and tail counts
        // below are worked out from that.
        f.size = in.present ? in.size : 0;
        std::memcpy(f.header, in.header, sizeof f.header);
        f.records = kelo_whole_records(f.size, f.record_size);
        f.tail = kelo_grid_tail(f.size, f.record_size);
        f.invalid = 0;
        f.off_grid = 0;
        f.last_off_grid = -1;
        // Progress is measured in bytes of whole records, without headers and tails, because step
        // reports one record_size for each record.
        total += f.records * static_cast<std::int64_t>(f.record_size);
    }
    kelodb_progress_start(&st.progress, w->cmd, total, w->progress);
    st.reading = 1;
    int status = w->work(&st, w->ctx);
    kelodb_reading_done(&st);
    return status;
}

struct each_step {
    kelodb_store* st;
    int file;
    int (*each)(void* ctx, std::int64_t pos, const unsigned char* bytes);
    void* ctx;
};

// Sits between kelo_each_record and the caller's callback: it advances the progress first, then
// passes the callback's return value back unchanged.
int step(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    each_step* e = static_cast<each_step*>(ctx);
    kelodb_file& f = e->st->file[e->file];
    kelodb_progress_step(&e->st->progress, f.name, static_cast<std::int64_t>(f.record_size));
    return e->each(e->ctx, pos, bytes);
}

} // namespace

int kelodb_on_store(const char* cmd, const kelo_examine_store* s, int progress,
                    int (*work)(kelodb_store* st, void* ctx), void* ctx)
{
    with_store w = {cmd, progress, work, ctx};
    return run_work(s, &w);
}

int kelodb_with_store(const char* cmd, int progress, int (*work)(kelodb_store* st, void* ctx), void* ctx)
{
    with_store w = {cmd, progress, work, ctx};
    // Receives what run_work returned, and is used only when kelo_read_store itself succeeded.
    int status = KELODB_ERROR;
    kelo_result r = kelo_read_store(run_work, &w, &status);
    if (kelo_is_ok(r)) return status;
    if (!kelodb_lock_refused(cmd, r)) kelodb_err(cmd, kelodb_cannot_open(r.file));
    return KELODB_ERROR;
}

int kelodb_each(kelodb_store* st, int file, int (*each)(void* ctx, std::int64_t pos, const unsigned char* bytes),
                void* ctx)
{
    each_step e = {st, file, each, ctx};
    if (kelo_is_ok(kelo_each_record(st->s, file, step, &e))) return 1;
    kelodb_err(st->cmd, kelodb_cannot_read(file));
    return 0;
}

namespace {

int count_one(void* ctx, std::int64_t pos, const unsigned char*)
{
    kelodb_file* f = static_cast<kelodb_file*>(ctx);
    f->off_grid++;
    f->last_off_grid = pos;
    return 1;
}

} // namespace

int kelodb_count_off_grid(kelodb_store* st)
{
    for (int file : {KELO_FILE_DB, KELO_FILE_NAMES}) {
        // Starting from zero keeps a second call from adding to the first one's count. The TOC is
        // not visited and keeps the values run_work gave it.
        st->file[file].off_grid = 0;
        st->file[file].last_off_grid = -1;
        kelo_result r = kelo_each_off_grid(st->s, file, count_one, &st->file[file]);
        if (!kelo_is_ok(r)) {
            kelodb_err(st->cmd, "cannot read " + st->file[r.file].name);
            return 0;
        }
    }
    return 1;
}

// Can be called repeatedly: a command calls it before printing, and run_work calls it again after
// the callback. Clearing reading makes the later calls do nothing.
void kelodb_reading_done(kelodb_store* st)
{
    if (st->reading) kelodb_progress_end(&st->progress);
    st->reading = 0;
}

void kelodb_decode_name(const unsigned char* bytes, std::int64_t pos, kelodb_name_rec* out)
{
    std::unique_ptr<name_record> rec(new name_record);
    kelo_decode_name_record(bytes, rec.get());
    out->pos = pos;
    // Validity is only noted here and the path is decoded either way, so a caller of
    // kelodb_decode_name has to look at valid itself.
    out->valid = kelo_name_bytes_valid(bytes);
    out->is_remote = rec->is_remote;
    // Both are emptied so that an out used for several records keeps no path from an earlier one;
    // just one of them is filled below.
    out->units.clear();
    out->bytes.clear();
    if (out->is_remote == 0) {
        std::vector<kelo_wide> units(NAME_LOCAL_UNITS);
        out->units.assign(units.data(), kelo_name_local_path(rec.get(), units.data()));
    } else {
        out->bytes.assign(reinterpret_cast<const char*>(rec->name), kelo_name_remote_length(rec.get()));
    }
}

int kelodb_name_at(kelodb_store* st, std::int64_t pos, kelodb_name_rec* out)
{
    std::vector<unsigned char> bytes(NAME_RECORD_SIZE);
    int where = kelo_land(st->s, KELO_FILE_NAMES, pos, bytes.data());
    if (where == KELO_LANDS_UNREADABLE) {
        kelodb_err(st->cmd, kelodb_cannot_read(KELO_FILE_NAMES));
        return -1;
    }
    // Checked before decoding, since only a landing on a record leaves bytes worth decoding;
    // otherwise out stays as the caller passed it.
    if (where != KELO_LANDS_ON_RECORD) return 0;
    kelodb_decode_name(bytes.data(), pos, out);
    return 1;
}

int kelodb_name_as_local(const kelodb_name_rec& n, kelodb_wstr* out)
{
    if (n.is_remote == 0) {
        *out = n.units;
        return 1;
    }
    // A remote path whose bytes equal a local path's UTF-8 form holds both.
    return kelodb_to_wide(n.bytes, out);
}

// Has no failure result, unlike kelodb_name_as_local: unpaired surrogates are replaced in the
// conversion, and bytes written as a remote path are returned without a UTF-8 check.
std::string kelodb_name_as_remote(const kelodb_name_rec& n)
{
    return n.is_remote == 0 ? kelodb_to_utf8(n.units.c_str()) : n.bytes;
}
