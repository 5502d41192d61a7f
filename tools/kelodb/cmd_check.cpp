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

int run(const kelodb_args& a)
{
    // Threshold -1: the library writes nothing, not even to its log.
    if (!kelodb_use_dir(a, -1)) return KELODB_ERROR;
    kelodb_store s;
    if (!kelodb_read_store(a.cmd->name, &s)) return KELODB_ERROR;
    std::vector<kelodb_fault> faults = kelodb_find_faults(s);
    const kelodb_file* files[] = {&s.db, &s.toc, &s.names};

    std::string out;
    if (a.json) {
        out = "{\"dir\":" + kelodb_json_string(a.values.at("--dir")) + ",\"files\":[";
        for (int i = 0; i < 3; i++) out += (i ? "," : "") + kelodb_file_json(*files[i]) + "}";
        out += "],\"faults\":[";
        for (std::size_t i = 0; i < faults.size(); i++) {
            const kelodb_fault& f = faults[i];
            out += std::string(i ? "," : "") + "{\"kind\":" + kelodb_json_string(f.kind) +
                   ",\"file\":" + kelodb_json_string(f.file) + ",\"index\":" + json_number(f.index) +
                   ",\"ofs\":" + json_number(f.ofs) + ",\"message\":" + kelodb_json_string(f.message) + "}";
        }
        out += "],\"sound\":" + std::string(faults.empty() ? "true" : "false") + "}\n";
    } else {
        const char* words[] = {"upload record", "TOC record", "name record"};
        for (int i = 0; i < 3; i++) out += kelodb_file_line(*files[i], words[i]);
        for (const kelodb_fault& f : faults) out += f.message + "\n";
        if (faults.empty())
            out += "sound\n";
        else
            out += "damaged: " + std::to_string(faults.size()) + (faults.size() == 1 ? " fault\n" : " faults\n");
    }
    kelodb_out(out);
    return faults.empty() ? KELODB_YES : KELODB_NO;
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
    "A missing file reads as an empty one. A large store shows its progress on\n"
    "stderr when that is a terminal.\n"
    "\n"
    "  --json  one JSON object instead of text\n"
    "\n"
    "Exit status: 0 sound, 1 damaged, 2 bad arguments or unreadable files.\n",
    nullptr,
    1,
    0,
    0,
    run,
};
