/*
 * Turns one file's counts into a text line or a JSON object; both add the off-grid records to the
 * whole ones, so the two outputs agree on the total.
 */
#include "report.h"

#include "output.h"

std::string kelodb_file_line(const kelodb_file& f, const char* records_word)
{
    if (!f.present) return f.name + ": missing\n";
    const std::int64_t records = f.records + f.off_grid;
    std::string s = f.name + ": " + std::to_string(f.size) + " bytes, " + std::to_string(records) + " " + records_word +
                    (records == 1 ? "" : "s");
    // With records 3, invalid 1 and off_grid 2, the line counts 5 records and ends in "(1 invalid,
    // 2 off the grid)".
    std::string apart;
    if (f.invalid) apart = std::to_string(f.invalid) + " invalid";
    if (f.off_grid) apart += (apart.empty() ? "" : ", ") + std::to_string(f.off_grid) + " off the grid";
    if (!apart.empty()) s += " (" + apart + ")";
    return s + "\n";
}

kelodb_json kelodb_file_json(const kelodb_file& f)
{
    kelodb_json j;
    j["file"] = f.name;
    j["present"] = f.present != 0;
    j["size"] = f.size;
    j["records"] = f.records + f.off_grid;
    j["invalid"] = f.invalid;
    if (f.off_grid) j["off_grid"] = f.off_grid;
    return j;
}
