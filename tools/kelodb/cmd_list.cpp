// kelodb list: every valid upload record with its paths and values, read
// under the readers' lock without writing anything.
#include "kelodb.h"
#include "output.h"
#include "prefix.h"
#include "store_dir.h"
#include "store_read.h"
#include "text.h"

#include "maintenance/store_check.h"

namespace {

const kelodb_option options[] = {
    {"--local-prefix", "P", "only records whose local path is P or lies under it (whole path components)"},
    {"--remote-prefix", "P", "only records whose remote path begins with P"},
    {nullptr, nullptr, nullptr},
};

struct listing {
    const kelodb_args* a;
};

// A plain byte comparison: "/a/b" also matches "/a/bc", unlike kelodb_under_prefix. compare stops
// at the end of s, so a string shorter than the prefix is simply unequal, and an empty prefix
// matches everything.
int starts_with(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Prints one record, or passes over it when a filter does not match. The filters combine: with
// both prefixes given, a record must match both.
int list_record(void* ctx, const kelo_listed_record& r)
{
    const kelodb_args& a = *static_cast<listing*>(ctx)->a;
    const upload_record& d = r.rec;
    int lost = r.paths.result != KELO_PATHS_WHOLE;
    // The local path is brought to UTF-8 before it is compared or printed; the remote path is used
    // as it comes.
    std::string local = kelodb_to_utf8(r.paths.local.c_str()), remote = r.paths.remote;
    auto lp = a.values.find("--local-prefix");
    auto rp = a.values.find("--remote-prefix");
    // Each filter counts only when its option was given. A record with lost paths has an empty
    // remote path, so any non-empty remote prefix hides it. Returning 1 moves on to the next
    // record.
    if (lp != a.values.end() && !kelodb_under_prefix(local, lp->second)) return 1;
    if (rp != a.values.end() && !starts_with(remote, rp->second)) return 1;
    if (a.json) {
        kelodb_json j = kelodb_json_head(a.cmd->name);
        j["local"] = local;
        j["remote"] = remote;
        j["ofs"] = r.pos;
        j["upload_time"] = kelodb_date_json(d.upload_time);
        // The raw value stands beside the date so that a program can compare times without the
        // rounding of the printed form.
        j["upload_time_raw"] = d.upload_time;
        j["mod_time"] = kelodb_date_json(d.mod_time);
        j["mod_time_raw"] = d.mod_time;
        j["size"] = d.file_size;
        j["aux1"] = d.aux1;
        j["aux2"] = d.aux2;
        // dangling is in every object, true or false, while paths_lost is written only when true;
        // a reader must take its absence as false.
        j["dangling"] = !r.named;
        if (lost) j["paths_lost"] = true;
        kelodb_out_json(j);
    } else {
        kelodb_out(kelo_shown_path(local) + " ==> " + kelo_shown_path(remote) + "  uploaded " +
                   kelodb_date_text(d.upload_time) + "  mod " + kelodb_date_text(d.mod_time) + "  size " +
                   kelodb_unum(d.file_size) + "  aux1 " + kelodb_unum(d.aux1) + "  aux2 " + kelodb_unum(d.aux2) +
                   (r.named ? "" : "  (dangling)") + (lost ? "  (paths lost)" : "") + "\n");
    }
    // Printing never ends the listing early; only a failure to read does, and list_store sees that
    // in the result.
    return 1;
}

int list_store(kelodb_store* st, void* ctx)
{
    // Each line goes out as its record is read, so that a large store streams.
    kelodb_reading_done(st);
    // Because lines are printed as records are read, a failure part of the way leaves the earlier
    // lines on stdout. The error status is then the only sign that the list is incomplete.
    kelo_result r = kelo_list_records(st->s, list_record, ctx);
    if (kelo_is_ok(r)) return KELODB_YES;
    kelodb_err(st->cmd, kelodb_cannot_read(r.file));
    return KELODB_ERROR;
}

int run(const kelodb_args& a)
{
    // Threshold -1: not even a log line; the readers' lock creates nothing.
    if (!kelodb_use_dir(a, -1)) return KELODB_ERROR;
    // The arguments reach list_record through two callbacks: kelodb_with_store passes this pointer
    // to list_store, which hands it on unchanged to kelo_list_records. Both must therefore treat
    // it as a listing.
    listing l = {&a};
    return kelodb_with_store(a.cmd->name, a.progress, list_store, &l);
}

} // namespace

// The help text describes the output format and exit statuses, so a change to list_record's fields
// or marks has to be made here as well.
extern const kelodb_command KELODB_LIST = {
    "list",
    "list every upload record with its paths and values",
    "Prints every valid upload record, in the DB file's order: local and remote\n"
    "path, upload time, modification time, size, aux1 and aux2, with dates in\n"
    "UTC (ISO 8601, milliseconds). With --json, one JSON object per line, with\n"
    "the raw file times beside the dates. A record whose name records are\n"
    "missing, invalid or hold paths that do not give its key is listed with\n"
    "empty paths and marked (paths lost) (\"paths_lost\": true in JSON): its\n"
    "pair's next save stores them again. A record that no TOC record names,\n"
    "which lookups do not find, is marked dangling.\n"
    "\n"
    "Read-only: takes the readers' lock (saves wait until the list is done),\n"
    "writes no dump and no log line.\n"
    "\n"
    "Exit status: 0 done, 2 bad arguments, no store here, or unreadable files.\n",
    options,
    nullptr,
    1,
    1,
    run,
};
