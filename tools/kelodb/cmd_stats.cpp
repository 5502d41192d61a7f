// kelodb stats: how much the store holds.
#include "kelodb.h"
#include "output.h"
#include "report.h"
#include "store_dir.h"

#include <set>
#include <vector>

namespace {

// What stats keeps while the records stream past: the counts, and each
// distinct path that a valid upload record names (its text, once).
struct stats {
    const kelodb_args* a;
    kelodb_store* st;
    std::int64_t local_records, remote_records, uploads;
    std::set<kelodb_wstr> locals;
    std::set<std::string> remotes;
    std::vector<unsigned char> buf;
    int failed;
};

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
    if (!r.valid)
        s->st->file[KELO_FILE_NAMES].invalid++;
    else
        (r.is_remote == 0 ? s->local_records : s->remote_records)++;
    return 1;
}

// The valid name record at pos, if a whole one starts there on the grid.
int name_at(stats* s, std::int32_t pos, kelodb_name_rec* out)
{
    if (pos < DB_FIRST_RECORD || (pos - DB_FIRST_RECORD) % static_cast<std::int64_t>(NAME_RECORD_SIZE) != 0) return 0;
    int r = kelodb_read_at(s->st, KELO_FILE_NAMES, pos, s->buf.data());
    if (r < 0) s->failed = 1;
    if (r != 1) return 0;
    kelodb_decode_name(s->buf.data(), pos, out);
    return out->valid;
}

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
    if (name_at(s, d.local_name_ofs, &n) && kelodb_name_as_local(n, &local)) s->locals.insert(local);
    if (!s->failed && name_at(s, d.remote_name_ofs, &n)) s->remotes.insert(kelodb_name_as_remote(n));
    return !s->failed;
}

int stats_of(kelodb_store* st, void* ctx)
{
    stats& s = *static_cast<stats*>(ctx);
    s.st = st;
    if (!kelodb_each(st, KELO_FILE_DB, count_upload, &s) || s.failed) return KELODB_ERROR;
    if (!kelodb_each(st, KELO_FILE_TOC, count_toc, &s) || !kelodb_each(st, KELO_FILE_NAMES, count_name, &s))
        return KELODB_ERROR;
    kelodb_reading_done(st);

    const kelodb_args& a = *s.a;
    const kelodb_file &db = st->file[KELO_FILE_DB], &toc = st->file[KELO_FILE_TOC], &names = st->file[KELO_FILE_NAMES];
    std::string out;
    if (a.json) {
        out = "{\"dir\":" + kelodb_json_string(a.values.at("--dir")) + ",\"db\":" + kelodb_file_json(db) +
              "},\"toc\":" + kelodb_file_json(toc) + "},\"names\":" + kelodb_file_json(names) +
              ",\"local\":" + std::to_string(s.local_records) + ",\"remote\":" + std::to_string(s.remote_records) +
              "},\"upload_records\":" + std::to_string(s.uploads) +
              ",\"distinct_local_paths\":" + std::to_string(s.locals.size()) +
              ",\"distinct_remote_paths\":" + std::to_string(s.remotes.size()) + "}\n";
    } else {
        out = kelodb_file_line(db, "upload record") + kelodb_file_line(toc, "TOC record") +
              kelodb_file_line(names, "name record");
        if (names.present)
            out += "name records: " + std::to_string(s.local_records) + " local, " + std::to_string(s.remote_records) +
                   " remote\n";
        out += "distinct local paths: " + std::to_string(s.locals.size()) + "\n" +
               "distinct remote paths: " + std::to_string(s.remotes.size()) + "\n";
    }
    kelodb_out(out);
    return KELODB_YES;
}

int run(const kelodb_args& a)
{
    if (!kelodb_use_dir(a, -1)) return KELODB_ERROR;
    stats s;
    s.a = &a;
    s.st = nullptr;
    s.local_records = s.remote_records = s.uploads = 0;
    s.buf.resize(NAME_RECORD_SIZE);
    s.failed = 0;
    return kelodb_with_store(a.cmd->name, stats_of, &s);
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
    "Exit status: 0 done, 2 bad arguments, no store here, a store locked by\n"
    "another process or unreadable files.\n",
    nullptr,
    1,
    0,
    0,
    run,
};
