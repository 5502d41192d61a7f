// kelodb list: every valid upload record with its paths and values, read
// under the readers' lock without writing anything.
#include "kelodb.h"
#include "output.h"
#include "store_dir.h"
#include "store_read.h"
#include "text.h"

#include <vector>

namespace {

const kelodb_option options[] = {
    {"--local-prefix", "P", "only records whose local path begins with P"},
    {"--remote-prefix", "P", "only records whose remote path begins with P"},
    {nullptr, nullptr, nullptr},
};

// What list keeps while the records stream past: one bit per upload
// record, set for those a lookup reaches (named by a valid TOC record of
// their key).
struct listing {
    const kelodb_args* a;
    kelodb_store* st;
    std::vector<bool> named;
    int failed;
};

// The path a name position gives, as UTF-8; 0 when it names no valid name
// record (or the read failed, which sets failed).
int path_at(listing* l, std::int32_t ofs, int remote, std::string* out)
{
    kelodb_name_rec n;
    int r = kelodb_name_at(l->st, ofs, &n);
    if (r < 0) l->failed = 1;
    if (r != 1) return 0;
    if (remote) {
        *out = kelodb_name_as_remote(n);
        return 1;
    }
    kelodb_wstr w;
    if (!kelodb_name_as_local(n, &w)) return 0;
    *out = kelodb_to_utf8(w.c_str());
    return 1;
}

int starts_with(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

int note_named(void* ctx, std::int64_t, const unsigned char* bytes)
{
    listing* l = static_cast<listing*>(ctx);
    toc_record t;
    kelo_decode_toc_record(bytes, &t);
    if (!kelo_toc_record_valid(&t)) return 1;
    unsigned char rec[UPLOAD_RECORD_SIZE];
    int r = kelodb_read_at(l->st, KELO_FILE_DB, t.db_ofs, rec);
    if (r < 0) return l->failed = 1, 0;
    if (r != 1) return 1;
    upload_record d;
    kelo_decode_upload_record(rec, &d);
    char key[KELO_KEY_FIELD + 1];
    kelo_hash_text(t.hash, key);
    if (kelo_upload_record_valid(&d) && kelo_hash_equals(d.hash, key))
        l->named[static_cast<std::size_t>(kelodb_record_index(l->st->file[KELO_FILE_DB], t.db_ofs))] = true;
    return 1;
}

int list_record(void* ctx, std::int64_t pos, const unsigned char* bytes)
{
    listing* l = static_cast<listing*>(ctx);
    const kelodb_args& a = *l->a;
    upload_record d;
    kelo_decode_upload_record(bytes, &d);
    if (!kelo_upload_record_valid(&d)) return 1;
    std::string local, remote;
    int has_local = path_at(l, d.local_name_ofs, 0, &local);
    int has_remote = !l->failed && path_at(l, d.remote_name_ofs, 1, &remote);
    if (l->failed) return 0;
    auto lp = a.values.find("--local-prefix");
    auto rp = a.values.find("--remote-prefix");
    if (lp != a.values.end() && !(has_local && starts_with(local, lp->second))) return 1;
    if (rp != a.values.end() && !(has_remote && starts_with(remote, rp->second))) return 1;
    int dangling = !l->named[static_cast<std::size_t>(kelodb_record_index(l->st->file[KELO_FILE_DB], pos))];
    if (a.json) {
        kelodb_json j = kelodb_json_head(a.cmd->name);
        j["local"] = has_local ? kelodb_json(local) : kelodb_json();
        j["remote"] = has_remote ? kelodb_json(remote) : kelodb_json();
        j["ofs"] = pos;
        j["upload_time"] = kelodb_date_json(d.upload_time);
        j["upload_time_raw"] = d.upload_time;
        j["mod_time"] = kelodb_date_json(d.mod_time);
        j["mod_time_raw"] = d.mod_time;
        j["size"] = d.file_size;
        j["aux1"] = d.aux1;
        j["aux2"] = d.aux2;
        j["dangling"] = dangling != 0;
        kelodb_out_json(j);
    } else {
        kelodb_out((has_local ? local : "?") + " ==> " + (has_remote ? remote : "?") + "  uploaded " +
                   kelodb_date_text(d.upload_time) + "  mod " + kelodb_date_text(d.mod_time) + "  size " +
                   kelodb_unum(d.file_size) + "  aux1 " + kelodb_unum(d.aux1) + "  aux2 " + kelodb_unum(d.aux2) +
                   (dangling ? "  (dangling)" : "") + "\n");
    }
    return 1;
}

int list_store(kelodb_store* st, void* ctx)
{
    listing* l = static_cast<listing*>(ctx);
    l->st = st;
    l->named.assign(static_cast<std::size_t>(st->file[KELO_FILE_DB].records), false);
    if (!kelodb_each(st, KELO_FILE_TOC, note_named, l) || l->failed) return KELODB_ERROR;
    // Each line goes out as its record is read, so that a large store streams.
    kelodb_reading_done(st);
    if (!kelodb_each(st, KELO_FILE_DB, list_record, l) || l->failed) return KELODB_ERROR;
    return KELODB_YES;
}

int run(const kelodb_args& a)
{
    // Threshold -1: not even a log line; the readers' lock creates nothing.
    if (!kelodb_use_dir(a, -1)) return KELODB_ERROR;
    listing l;
    l.a = &a;
    l.st = nullptr;
    l.failed = 0;
    return kelodb_with_store(a.cmd->name, a.progress, list_store, &l);
}

} // namespace

extern const kelodb_command KELODB_LIST = {
    "list",
    "list every upload record with its paths and values",
    "Prints every valid upload record, in the DB file's order: local and remote\n"
    "path, upload time, modification time, size, aux1 and aux2, with dates in\n"
    "UTC (ISO 8601, milliseconds). With --json, one JSON object per line, with\n"
    "the raw file times beside the dates. A path whose name record is missing\n"
    "or invalid shows as ? (null in JSON). A record that no TOC record names,\n"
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
