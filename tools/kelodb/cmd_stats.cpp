// kelodb stats: how much the store holds, and how much more it can take.
#include "kelodb.h"
#include "output.h"
#include "report.h"
#include "store_dir.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

// The position of f's last whole record, or -1 when it has none.
std::int64_t last_record(const kelodb_file& f)
{
    return f.records > 0 ? DB_FIRST_RECORD + (f.records - 1) * static_cast<std::int64_t>(f.record_size) : -1;
}

// How many more records can begin at a position that fits in 32 bits.
std::int64_t records_left(const kelodb_file& f)
{
    std::int64_t next = DB_FIRST_RECORD + f.records * static_cast<std::int64_t>(f.record_size);
    return next > DB_MAX_POSITION ? 0 : (DB_MAX_POSITION - next) / static_cast<std::int64_t>(f.record_size) + 1;
}

std::string fullness_line(const kelodb_file& f)
{
    std::int64_t last = last_record(f);
    if (last < 0) return f.name + ": no records yet\n";
    char pct[32];
    std::snprintf(pct, sizeof pct, "%.2f", 100.0 * static_cast<double>(last) / static_cast<double>(DB_MAX_POSITION));
    return f.name + ": last record at ofs " + std::to_string(last) + " of " + std::to_string(DB_MAX_POSITION) + " (" +
           pct + "% full)\n";
}

int run(const kelodb_args& a)
{
    if (!kelodb_use_dir(a, -1)) return KELODB_ERROR;
    kelodb_store s;
    if (!kelodb_read_store(a.cmd->name, a.progress, &s)) return KELODB_ERROR;

    std::int64_t local_records = 0, remote_records = 0;
    for (const kelodb_name_rec& r : s.name_recs)
        if (r.valid) (r.is_remote == 0 ? local_records : remote_records)++;
    // The paths that valid upload records name; a path stored twice counts once.
    std::set<kelodb_wstr> locals;
    std::set<std::string> remotes;
    std::int64_t uploads = 0;
    for (const kelodb_db_rec& d : s.db_recs) {
        if (!d.valid) continue;
        uploads++;
        std::int64_t l = kelodb_record_at(s.names, d.rec.local_name_ofs);
        std::int64_t r = kelodb_record_at(s.names, d.rec.remote_name_ofs);
        kelodb_wstr local;
        if (l >= 0 && s.name_recs[static_cast<std::size_t>(l)].valid &&
            kelodb_name_as_local(s.name_recs[static_cast<std::size_t>(l)], &local))
            locals.insert(local);
        if (r >= 0 && s.name_recs[static_cast<std::size_t>(r)].valid)
            remotes.insert(kelodb_name_as_remote(s.name_recs[static_cast<std::size_t>(r)]));
    }
    // A new pair takes one upload record, one TOC record and, with two new
    // paths, two name records.
    std::int64_t pairs_left = std::min({records_left(s.db), records_left(s.toc), records_left(s.names) / 2});

    if (a.json) {
        kelodb_json j = kelodb_json_head(a.cmd->name);
        j["dir"] = a.dir;
        const kelodb_file* files[] = {&s.db, &s.toc, &s.names};
        const char* keys[] = {"db", "toc", "names"};
        for (int i = 0; i < 3; i++) {
            kelodb_json f = kelodb_file_json(*files[i]);
            std::int64_t last = last_record(*files[i]);
            f["last_record_ofs"] = last < 0 ? kelodb_json() : kelodb_json(last);
            j[keys[i]] = f;
        }
        j["names"]["local"] = local_records;
        j["names"]["remote"] = remote_records;
        j["upload_records"] = uploads;
        j["distinct_local_paths"] = locals.size();
        j["distinct_remote_paths"] = remotes.size();
        j["position_limit"] = DB_MAX_POSITION;
        j["new_pairs_left"] = pairs_left;
        kelodb_out_json(j);
    } else {
        std::string out = kelodb_file_line(s.db, "upload record") + kelodb_file_line(s.toc, "TOC record") +
                          kelodb_file_line(s.names, "name record");
        if (s.names.present)
            out += "name records: " + std::to_string(local_records) + " local, " + std::to_string(remote_records) +
                   " remote\n";
        out += "distinct local paths: " + std::to_string(locals.size()) + "\n" +
               "distinct remote paths: " + std::to_string(remotes.size()) + "\n";
        for (const kelodb_file* f : {&s.db, &s.toc, &s.names})
            if (f->present) out += fullness_line(*f);
        out += "room for about " + std::to_string(pairs_left) + " more new pairs, each with two new paths\n";
        kelodb_out(out);
    }
    return KELODB_YES;
}

} // namespace

extern const kelodb_command KELODB_STATS = {
    "stats",
    "count records, file sizes, distinct paths and room left",
    "Prints each store file's size and record count (invalid records counted\n"
    "apart), the local and remote name records, how many distinct local and\n"
    "remote paths the valid upload records name, and how full the store is:\n"
    "positions are signed 32-bit, so no record may begin past ofs 2147483647.\n"
    "The names file fills first, with two 8272-byte records for each new pair\n"
    "with two new paths. Changes nothing.\n"
    "\n"
    "Exit status: 0 done, 2 bad arguments or unreadable files.\n",
    nullptr,
    nullptr,
    1,
    1,
    run,
};
