// kelodb list: every valid upload record with its paths and values, read
// under the readers' lock without writing anything.
#include "kelodb.h"
#include "output.h"
#include "store_dir.h"
#include "store_read.h"
#include "text.h"

#include <set>

namespace {

const kelodb_option options[] = {
    {"--local-prefix", "P", "only records whose local path begins with P"},
    {"--remote-prefix", "P", "only records whose remote path begins with P"},
    {nullptr, nullptr, nullptr},
};

// The path a name position gives, as UTF-8; 0 when it names no valid name
// record of the right kind.
int path_at(const kelodb_store& s, std::int32_t ofs, int remote, std::string* out)
{
    std::int64_t i = kelodb_record_at(s.names, ofs);
    if (i < 0 || !s.name_recs[static_cast<std::size_t>(i)].valid) return 0;
    const kelodb_name_rec& n = s.name_recs[static_cast<std::size_t>(i)];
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

std::string date_text(std::uint64_t ft)
{
    std::string d = kelodb_iso_date(ft);
    return d.empty() ? "(no date: " + kelodb_unum(ft) + ")" : d;
}

kelodb_json date_json(std::uint64_t ft)
{
    std::string d = kelodb_iso_date(ft);
    return d.empty() ? kelodb_json() : kelodb_json(d);
}

int run(const kelodb_args& a)
{
    // Threshold -1: not even a log line; the readers' lock creates nothing.
    if (!kelodb_use_dir(a, -1)) return KELODB_ERROR;
    kelodb_store s;
    if (!kelodb_read_store(a.cmd->name, a.progress, &s)) return KELODB_ERROR;
    auto lp = a.values.find("--local-prefix");
    auto rp = a.values.find("--remote-prefix");

    // The records a lookup reaches: named by a valid TOC record of their key.
    std::set<std::int64_t> named;
    for (const kelodb_toc_rec& t : s.toc_recs) {
        if (!t.valid) continue;
        std::int64_t i = kelodb_record_at(s.db, t.rec.db_ofs);
        if (i < 0) continue;
        const kelodb_db_rec& d = s.db_recs[static_cast<std::size_t>(i)];
        char key[KELO_KEY_FIELD + 1];
        kelo_hash_text(t.rec.hash, key);
        if (d.valid && kelo_hash_equals(d.rec.hash, key)) named.insert(t.rec.db_ofs);
    }

    for (const kelodb_db_rec& d : s.db_recs) {
        if (!d.valid) continue;
        std::string local, remote;
        int has_local = path_at(s, d.rec.local_name_ofs, 0, &local);
        int has_remote = path_at(s, d.rec.remote_name_ofs, 1, &remote);
        if (lp != a.values.end() && !(has_local && starts_with(local, lp->second))) continue;
        if (rp != a.values.end() && !(has_remote && starts_with(remote, rp->second))) continue;
        int dangling = !named.count(d.pos);
        if (a.json) {
            kelodb_json j = kelodb_json_head(a.cmd->name);
            j["local"] = has_local ? kelodb_json(local) : kelodb_json();
            j["remote"] = has_remote ? kelodb_json(remote) : kelodb_json();
            j["ofs"] = d.pos;
            j["upload_time"] = date_json(d.rec.upload_time);
            j["upload_time_raw"] = d.rec.upload_time;
            j["mod_time"] = date_json(d.rec.mod_time);
            j["mod_time_raw"] = d.rec.mod_time;
            j["size"] = d.rec.file_size;
            j["aux1"] = d.rec.aux1;
            j["aux2"] = d.rec.aux2;
            j["dangling"] = dangling != 0;
            kelodb_out_json(j);
        } else {
            kelodb_out((has_local ? local : "?") + " ==> " + (has_remote ? remote : "?") + "  uploaded " +
                       date_text(d.rec.upload_time) + "  mod " + date_text(d.rec.mod_time) + "  size " +
                       kelodb_unum(d.rec.file_size) + "  aux1 " + kelodb_unum(d.rec.aux1) + "  aux2 " +
                       kelodb_unum(d.rec.aux2) + (dangling ? "  (dangling)" : "") + "\n");
        }
    }
    return KELODB_YES;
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
    "Read-only: takes the readers' lock, writes no dump and no log line.\n"
    "\n"
    "Exit status: 0 done, 2 bad arguments or unreadable files.\n",
    options,
    nullptr,
    1,
    1,
    run,
};
