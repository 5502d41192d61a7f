// kelodb stats: how much the store holds.
#include "kelodb.h"
#include "output.h"
#include "report.h"
#include "store_dir.h"

#include <set>

namespace {

int run(const kelodb_args& a)
{
    if (!kelodb_use_dir(a, -1)) return KELODB_ERROR;
    kelodb_store s;
    if (!kelodb_read_store(a.cmd->name, &s)) return KELODB_ERROR;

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

    std::string out;
    if (a.json) {
        out = "{\"dir\":" + kelodb_json_string(a.values.at("--dir")) + ",\"db\":" + kelodb_file_json(s.db) +
              "},\"toc\":" + kelodb_file_json(s.toc) + "},\"names\":" + kelodb_file_json(s.names) +
              ",\"local\":" + std::to_string(local_records) + ",\"remote\":" + std::to_string(remote_records) +
              "},\"upload_records\":" + std::to_string(uploads) +
              ",\"distinct_local_paths\":" + std::to_string(locals.size()) +
              ",\"distinct_remote_paths\":" + std::to_string(remotes.size()) + "}\n";
    } else {
        out = kelodb_file_line(s.db, "upload record") + kelodb_file_line(s.toc, "TOC record") +
              kelodb_file_line(s.names, "name record");
        if (s.names.present)
            out += "name records: " + std::to_string(local_records) + " local, " + std::to_string(remote_records) +
                   " remote\n";
        out += "distinct local paths: " + std::to_string(locals.size()) + "\n" +
               "distinct remote paths: " + std::to_string(remotes.size()) + "\n";
    }
    kelodb_out(out);
    return KELODB_YES;
}

} // namespace

extern const kelodb_command KELODB_STATS = {
    "stats",
    "count records, file sizes and distinct paths",
    "--dir DIR [--json]",
    "Prints each store file's size and record count (invalid records counted\n"
    "apart), the local and remote name records, and how many distinct local and\n"
    "remote paths the valid upload records name. Changes nothing.\n"
    "\n"
    "  --json  one JSON object instead of text\n"
    "\n"
    "Exit status: 0 done, 2 bad arguments or unreadable files.\n",
    nullptr,
    1,
    0,
    0,
    run,
};
