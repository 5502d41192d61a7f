// kelodb check: reads the whole store without changing it and reports every
// fault it finds.
#include "faults.h"
#include "kelodb.h"
#include "output.h"
#include "report.h"
#include "store_dir.h"

#include "store/record_place.h"

namespace {

// The note past 90% of the names file's positions: new pairs soon go
// without paths. Empty below.
std::string names_limit_note(const kelodb_file& f)
{
    // With no records, last becomes -1, which stands for "no position" and keeps an empty names
    // file from ever getting the note.
    std::int64_t last = f.records > 0 ? kelo_record_position(f.records - 1, f.record_size) : -1;
    std::int64_t limit = kelo_position_limit(f.record_size);
    // Both sides are scaled so that the 90% test stays in whole numbers. With a limit of 1000, a
    // last record at 900 gives 9000 <= 9000 and no note, while one at 901 gives 9010 and the note.
    if (last < 0 || last * 10 <= limit * 9) return "";
    return f.name + ": past 90% of its position limit (last record at ofs " + std::to_string(last) + " of " +
           std::to_string(limit) +
           "); \"kelodb compact\" frees what nothing uses, \"kelodb forget\" the pairs no longer wanted";
}

// Turns one fault or note into a JSON object. A negative index or ofs means that the fault has
// none, and it is written as null, so a reader of the JSON finds the same five keys in each
// object.
kelodb_json fault_json(const kelodb_fault& f)
{
    kelodb_json j;
    j["kind"] = f.kind;
    j["file"] = f.file;
    j["index"] = f.index < 0 ? kelodb_json() : kelodb_json(f.index);
    j["ofs"] = f.ofs < 0 ? kelodb_json() : kelodb_json(f.ofs);
    j["message"] = f.message;
    return j;
}

// Carries the command's arguments through the void* that kelodb_with_store hands to check_store.
struct check_run {
    const kelodb_args* a;
};

// Does the whole check on an open store: the faults are gathered first, then printed as one JSON
// object or as text. The output is built completely before it is sent, so a failed read leaves no
// half report on stdout.
int check_store(kelodb_store* st, void* ctx)
{
    const kelodb_args& a = *static_cast<check_run*>(ctx)->a;
    kelodb_faults faults;
    // The second call runs only when the first succeeded. It comes before the files are described
    // below, and if either fails the command ends with an error and no verdict.
    if (!kelodb_find_faults(st, &faults) || !kelodb_count_off_grid(st)) return KELODB_ERROR;
    kelodb_reading_done(st);
    // The order here must stay that of words[] in the text branch, which pairs the two arrays by
    // index: DB with "upload record", TOC with "TOC record", names with "name record".
    const kelodb_file* files[] = {&st->file[KELO_FILE_DB], &st->file[KELO_FILE_TOC], &st->file[KELO_FILE_NAMES]};

    if (a.json) {
        kelodb_json j = kelodb_json_head(a.cmd->name);
        j["dir"] = a.dir;
        j["files"] = kelodb_json::array();
        for (const kelodb_file* f : files) j["files"].push_back(kelodb_file_json(*f));
        j["faults"] = kelodb_json::array();
        for (const kelodb_fault& f : faults.listed) j["faults"].push_back(fault_json(f));
        j["notes"] = kelodb_json::array();
        for (const kelodb_fault& f : faults.notes) j["notes"].push_back(fault_json(f));
        // The key limit_note is left out when the note is empty. The note does not touch the
        // verdict: a store close to its limit can still be sound.
        std::string near = names_limit_note(st->file[KELO_FILE_NAMES]);
        if (!near.empty()) j["limit_note"] = near;
        // The verdict rests on total and not on the size of listed, because the list is capped for
        // each file while total is the number reported as the count of faults. Notes do not count
        // either.
        j["sound"] = faults.total == 0;
        kelodb_out_json(j);
    } else {
        std::string out;
        const char* words[] = {"upload record", "TOC record", "name record"};
        for (int i = 0; i < 3; i++) out += kelodb_file_line(*files[i], words[i]);
        for (const kelodb_fault& f : faults.listed) out += f.message + "\n";
        for (const kelodb_fault& f : faults.notes) out += "note: " + f.message + "\n";
        std::string near = names_limit_note(st->file[KELO_FILE_NAMES]);
        if (!near.empty()) out += "note: " + near + "\n";
        if (faults.total == 0)
            out += "sound\n";
        else
            out += "damaged: " + std::to_string(faults.total) + (faults.total == 1 ? " fault\n" : " faults\n");
        kelodb_out(out);
    }
    // The same test as the printed verdict, so that the exit status and the output cannot
    // disagree.
    return faults.total == 0 ? KELODB_YES : KELODB_NO;
}

int run(const kelodb_args& a)
{
    // Threshold -1: the library writes nothing, not even to its log.
    if (!kelodb_use_dir(a, -1)) return KELODB_ERROR;
    check_run c = {&a};
    return kelodb_with_store(a.cmd->name, a.progress, check_store, &c);
}

} // namespace

// A const object at namespace scope is local to its source file unless declared extern, so the
// word is needed for other files to refer to the command. The two null pointers stand where other
// commands give their option table and positional names.
extern const kelodb_command KELODB_CHECK = {
    "check",
    "look for damage in the store, changing nothing",
    "Reads the DB, TOC and names files whole, changing nothing (not even the\n"
    "log), and reports every fault it finds:\n"
    "  - bytes at a file's end that are no whole record and no part of a\n"
    "    named record, or a wrong or missing header;\n"
    "  - invalid TOC records, with their index and position;\n"
    "  - TOC records that point outside the DB file, between its records, at an\n"
    "    invalid record or at a record with another key;\n"
    "  - several TOC records for one key, or no TOC file beside upload records;\n"
    "  - name positions that name no valid name record, and name records that\n"
    "    do not give their upload record's key.\n"
    "A record named by a position is valid on the record grid or off it. What\n"
    "no repair brings back is shown as notes, not faults: upload records that\n"
    "no TOC record names (dangling), invalid records inside the DB and names\n"
    "files (wasted space), and upload records whose paths are lost. At most\n"
    "1000 faults of one file are listed; one more line counts the rest. A\n"
    "missing file reads as an empty one; a directory without any store file\n"
    "is no store. A large store shows its progress on stderr when that is a\n"
    "terminal. \"kelodb repair\" mends what can be mended.\n"
    "\n"
    "Exit status: 0 sound, 1 damaged, 2 bad arguments, no store here, or\n"
    "unreadable files.\n",
    nullptr,
    nullptr,
    1,
    1,
    run,
};
