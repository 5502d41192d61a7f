// kelodb stats: how much the store holds, and how much more it can take.
#include "backups.h"
#include "kelodb.h"
#include "output.h"
#include "report.h"
#include "store_dir.h"

#include "maintenance/compact.h"
#include "maintenance/examine.h"
#include "store/record_place.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

// The position of f's last record, whole on the grid or named off it, or
// -1 when it has none.
std::int64_t last_record(const kelodb_file& f)
{
    // Record indexes start at 0, so the last of f.records records has index f.records - 1. With no
    // whole record the -1 loses to any real offset in last_off_grid, and the larger of the two is
    // the record nearest the limit.
    std::int64_t on_grid = f.records > 0 ? kelo_record_position(f.records - 1, f.record_size) : -1;
    return std::max(on_grid, f.last_off_grid);
}

std::int64_t position_limit(const kelodb_file& f)
{
    return kelo_position_limit(f.record_size);
}

std::int64_t records_left(const kelodb_file& f)
{
    // A file that is not there counts as size 0, so it offers all the room of a new file.
    return kelo_records_left(f.present ? f.size : 0, f.record_size);
}

std::string fullness_line(const kelodb_file& f)
{
    // The -1 of an empty file is caught here, before it could become a negative percentage. An
    // offset of 0 is a real record and passes.
    std::int64_t last = last_record(f);
    if (last < 0) return f.name + ": no records yet\n";
    char pct[32];
    // Measures where the last record begins, not how many bytes are in use, because the limit is
    // on positions. With a limit of 2147483647, a last record at ofs 536870912 prints 25.00. The
    // casts to double keep the division from dropping the fraction.
    std::snprintf(pct, sizeof pct, "%.2f", 100.0 * static_cast<double>(last) / static_cast<double>(position_limit(f)));
    return f.name + ": last record at ofs " + std::to_string(last) + " of " + std::to_string(position_limit(f)) + " (" +
           pct + "% full)\n";
}

// What stats keeps while the records stream past: the counts, and each
// distinct path that a valid upload record names (its text, once).
struct stats {
    // st is filled in by stats_of once the store is open; until then it is null.
    const kelodb_args* a;
    kelodb_store* st;
    std::int64_t local_records, remote_records, uploads;
    std::set<kelodb_wstr> locals;
    std::set<std::string> remotes;
    // Set by count_upload when a name lookup fails. It lets stats_of tell a walk that was cut
    // short from a complete one.
    int failed;
};

// Visitor for the TOC file. The invalid count goes into the store's own kelodb_file and not into
// stats, because the report lines are made from that struct. It returns 1 in every case, so a bad
// record never ends the walk.
int count_toc(void* ctx, std::int64_t, const unsigned char* bytes)
{
    stats* s = static_cast<stats*>(ctx);
    toc_record t;
    kelo_decode_toc_record(bytes, &t);
    if (!kelo_toc_record_valid(&t)) s->st->file[KELO_FILE_TOC].invalid++;
    return 1;
}

int count_name(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    stats* s = static_cast<stats*>(ctx);
    kelodb_name_rec r;
    kelodb_decode_name(bytes, pos, &r);
    // An invalid record is counted as neither local nor remote, so the two counts add up to the
    // valid name records only.
    if (!r.valid)
        s->st->file[KELO_FILE_NAMES].invalid++;
    else
        (r.is_remote == 0 ? s->local_records : s->remote_records)++;
    return 1;
}

// Visitor for the DB file, used for the walk over the grid and again for the records off it.
// Returning 0 stops the walk, which happens only when a name lookup fails; an invalid record is
// counted and passed over.
int count_upload(void* ctx, std::int64_t, const unsigned char* bytes)
{
    stats* s = static_cast<stats*>(ctx);
    upload_record d;
    kelo_decode_upload_record(bytes, &d);
    if (!kelo_upload_record_valid(&d)) {
        s->st->file[KELO_FILE_DB].invalid++;
        return 1;
    }
    s->uploads++;
    // The paths that valid upload records name; a path stored twice counts once.
    kelodb_name_rec n;
    kelodb_wstr local;
    // kelodb_name_at gives 1 when n holds a usable name and a negative number when the lookup
    // failed. Any other result means that this position gives no path: the upload still counts,
    // but nothing goes into the set.
    int l = kelodb_name_at(s->st, d.local_name_ofs, &n);
    if (l == 1 && kelodb_name_as_local(n, &local)) s->locals.insert(local);
    // A failed local lookup skips the remote one and carries the -1 over. n is used again for the
    // remote name, so the local path has to be taken out of it first.
    int r = l < 0 ? -1 : kelodb_name_at(s->st, d.remote_name_ofs, &n);
    if (r == 1) s->remotes.insert(kelodb_name_as_remote(n));
    if (l < 0 || r < 0) s->failed = 1;
    return !s->failed;
}

// Runs with the store open and gathers all the counts before it prints anything, so an error never
// leaves half a report. The walks over the grid come first, then the records off it, then a trial
// compaction, and last the output as JSON or text.
int stats_of(kelodb_store* st, void* ctx)
{
    stats& s = *static_cast<stats*>(ctx);
    s.st = st;
    // s.failed is tested along with the result, so a walk that count_upload cut short is not taken
    // for a full count.
    if (!kelodb_each(st, KELO_FILE_DB, count_upload, &s) || s.failed) return KELODB_ERROR;
    if (!kelodb_each(st, KELO_FILE_TOC, count_toc, &s) || !kelodb_each(st, KELO_FILE_NAMES, count_name, &s))
        return KELODB_ERROR;
    // The records off the grid that positions name count as the others do.
    if (!kelodb_count_off_grid(st)) return KELODB_ERROR;
    // files[i] is walked with count[i], so the two arrays must keep the same order. The visitors
    // are the ones used above and add to the same totals and sets.
    const int files[] = {KELO_FILE_DB, KELO_FILE_NAMES};
    int (*count[])(void*, std::int64_t, const unsigned char*) = {count_upload, count_name};
    for (int i = 0; i < 2; i++) {
        kelo_result r = kelo_each_off_grid(st->s, files[i], count[i], &s);
        if (!kelo_is_ok(r) || s.failed) {
            // This message is for a failure of the walk itself; when count_upload set s.failed,
            // the function returns without adding it.
            if (!s.failed) kelodb_err(st->cmd, "cannot read " + st->file[r.file].name);
            return KELODB_ERROR;
        }
    }
    // What a compaction would free, worked out as its dry run does.
    kelo_compaction c;
    // The 1 asks for a dry run, and the empty set passed to the build leaves no pair out. Only
    // c.stats is used afterwards.
    kelo_compact_init(&c, 1);
    if (!kelo_is_ok(kelo_compact_build(st->s, {}, nullptr, nullptr, &c))) {
        kelodb_err(st->cmd, "cannot read the store");
        return KELODB_ERROR;
    }
    // Each file is clamped at 0 by itself, so one that would grow does not hide what another
    // frees. Sizes going from 1000 to 400 and from 300 to 350 give 600 + 0 = 600, not 550.
    std::int64_t reclaimable = 0;
    for (int file = 0; file < KELO_STORE_FILES; file++)
        reclaimable += std::max<std::int64_t>(0, c.stats.old_size[file] - c.stats.new_size[file]);
    kelodb_reading_done(st);

    const kelodb_args& a = *s.a;
    const kelodb_file &db = st->file[KELO_FILE_DB], &toc = st->file[KELO_FILE_TOC], &names = st->file[KELO_FILE_NAMES];
    // A new pair takes one upload record, one TOC record and, with two new
    // paths, two name records.
    std::int64_t pairs_left = std::min({records_left(db), records_left(toc), records_left(names) / 2});
    const std::vector<kelodb_backup> backups = kelodb_backups(a.dir);
    if (a.json) {
        kelodb_json j = kelodb_json_head(a.cmd->name);
        j["dir"] = a.dir;
        const kelodb_file* files[] = {&db, &toc, &names};
        const char* keys[] = {"db", "toc", "names"};
        for (int i = 0; i < 3; i++) {
            kelodb_json f = kelodb_file_json(*files[i]);
            std::int64_t last = last_record(*files[i]);
            // An empty JSON value stands for "no record", so the internal -1 never reaches the
            // reader as an offset.
            f["last_record_ofs"] = last < 0 ? kelodb_json() : kelodb_json(last);
            f["position_limit"] = position_limit(*files[i]);
            j[keys[i]] = f;
        }
        // These must follow the loop, which assigns j["names"] as a whole and would wipe out
        // members added earlier.
        j["names"]["local"] = s.local_records;
        j["names"]["remote"] = s.remote_records;
        j["upload_records"] = s.uploads;
        j["distinct_local_paths"] = s.locals.size();
        j["distinct_remote_paths"] = s.remotes.size();
        j["new_pairs_left"] = pairs_left;
        j["reclaimable_bytes"] = reclaimable;
        j["backups"] = kelodb_json::array();
        for (const kelodb_backup& b : backups) j["backups"].push_back({{"name", b.name}, {"size", b.size}});
        kelodb_out_json(j);
    } else {
        std::string out = kelodb_file_line(db, "upload record") + kelodb_file_line(toc, "TOC record") +
                          kelodb_file_line(names, "name record");
        if (names.present)
            out += "name records: " + std::to_string(s.local_records) + " local, " + std::to_string(s.remote_records) +
                   " remote\n";
        out += "distinct local paths: " + std::to_string(s.locals.size()) + "\n" +
               "distinct remote paths: " + std::to_string(s.remotes.size()) + "\n";
        // A missing file gets no fullness line, while a file that is present but empty gets "no
        // records yet".
        for (const kelodb_file* f : {&db, &toc, &names})
            if (f->present) out += fullness_line(*f);
        out += "room for about " + std::to_string(pairs_left) + " more new pairs, each with two new paths\n";
        out += "reclaimable by kelodb compact: " + std::to_string(reclaimable) + " bytes\n";
        for (const kelodb_backup& b : backups)
            out += "backup: " + kelo_shown_path(b.name) + ", " + std::to_string(b.size) + " bytes\n";
        kelodb_out(out);
    }
    return KELODB_YES;
}

int run(const kelodb_args& a)
{
    if (!kelodb_use_dir(a, -1)) return KELODB_ERROR;
    // stats has no initializers for its plain members, so the pointers, counters and failed are
    // set by hand before the visitors add to them. The two sets start out empty by themselves. A
    // new plain member needs a line here as well.
    stats s;
    s.a = &a;
    s.st = nullptr;
    s.local_records = s.remote_records = s.uploads = 0;
    s.failed = 0;
    return kelodb_with_store(a.cmd->name, a.progress, stats_of, &s);
}

} // namespace

// The two null pointers stand where other commands give their options and positionals: this one
// takes neither of its own.
extern const kelodb_command KELODB_STATS = {
    "stats",
    "count records, file sizes, distinct paths and room left",
    "Prints each store file's size and record count (invalid records counted\n"
    "apart), the local and remote name records, how many distinct local and\n"
    "remote paths the valid upload records name, and how full the store is:\n"
    "positions are signed 32-bit, so no record may begin past ofs 2147483647\n"
    "(2147483520 in the DB file, whose records may not reach the lock byte).\n"
    "The names file fills first, with two 8272-byte records for each new pair\n"
    "with two new paths. Changes nothing.\n"
    "\n"
    "Exit status: 0 done, 2 bad arguments, no store here, a store locked by\n"
    "another process or unreadable files.\n",
    nullptr,
    nullptr,
    1,
    1,
    run,
};
