// kelodb check: reads the whole store without changing it and reports every
// fault it finds.
#include "faults.h"
#include "kelodb.h"
#include "output.h"
#include "report.h"
#include "store_dir.h"

namespace {

std::string json_number(std::int64_t v)
{
    return v < 0 ? std::string("null") : std::to_string(v);
}

struct check_run {
    const kelodb_args* a;
};

int check_store(kelodb_store* st, void* ctx)
{
    const kelodb_args& a = *static_cast<check_run*>(ctx)->a;
    kelodb_faults faults;
    if (!kelodb_find_faults(st, &faults)) return KELODB_ERROR;
    kelodb_reading_done(st);
    const kelodb_file* files[] = {&st->file[KELO_FILE_DB], &st->file[KELO_FILE_TOC], &st->file[KELO_FILE_NAMES]};

    std::string out;
    if (a.json) {
        out = "{\"dir\":" + kelodb_json_string(a.values.at("--dir")) + ",\"files\":[";
        for (int i = 0; i < 3; i++) out += (i ? "," : "") + kelodb_file_json(*files[i]) + "}";
        out += "],\"faults\":[";
        for (std::size_t i = 0; i < faults.listed.size(); i++) {
            const kelodb_fault& f = faults.listed[i];
            out += std::string(i ? "," : "") + "{\"kind\":" + kelodb_json_string(f.kind) +
                   ",\"file\":" + kelodb_json_string(f.file) + ",\"index\":" + json_number(f.index) +
                   ",\"ofs\":" + json_number(f.ofs) + ",\"message\":" + kelodb_json_string(f.message) + "}";
        }
        out += "],\"sound\":" + std::string(faults.total == 0 ? "true" : "false") + "}\n";
    } else {
        const char* words[] = {"upload record", "TOC record", "name record"};
        for (int i = 0; i < 3; i++) out += kelodb_file_line(*files[i], words[i]);
        for (const kelodb_fault& f : faults.listed) out += f.message + "\n";
        if (faults.total == 0)
            out += "sound\n";
        else
            out += "damaged: " + std::to_string(faults.total) + (faults.total == 1 ? " fault\n" : " faults\n");
    }
    kelodb_out(out);
    return faults.total == 0 ? KELODB_YES : KELODB_NO;
}

int run(const kelodb_args& a)
{
    // Threshold -1: the library writes nothing, not even to its log.
    if (!kelodb_use_dir(a, -1)) return KELODB_ERROR;
    check_run c = {&a};
    return kelodb_with_store(a.cmd->name, check_store, &c);
}

} // namespace

extern const kelodb_command KELODB_CHECK = {
    "check",
    "look for damage in the store, changing nothing",
    "--dir DIR [--json]",
    "Reads the DB, TOC and names files whole, changing nothing (not even the\n"
    "log), and reports every fault it finds:\n"
    "  - a file length off its record grid, or a wrong or missing header;\n"
    "  - invalid records, with their index and position;\n"
    "  - TOC records that point outside the DB file, between its records, at an\n"
    "    invalid record or at a record with another key;\n"
    "  - several TOC records for one key;\n"
    "  - upload records that no TOC record names;\n"
    "  - name positions that name no valid name record, and name records that\n"
    "    do not give their upload record's key.\n"
    "At most 1000 faults of one file are listed; one more line counts the rest.\n"
    "A missing file reads as an empty one; a directory without any store file\n"
    "is no store. A large store shows its progress on stderr when that is a\n"
    "terminal.\n"
    "\n"
    "  --json  one JSON object instead of text\n"
    "\n"
    "Exit status: 0 sound, 1 damaged, 2 bad arguments, no store here, a store\n"
    "locked by another process or unreadable files.\n",
    nullptr,
    1,
    0,
    0,
    run,
};
