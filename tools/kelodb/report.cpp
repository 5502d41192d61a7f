/*
 * Words one kelodb_file for people as a line of text and for programs as a JSON object.
 */
#include "report.h"

#include "output.h"

std::string kelodb_file_line(const kelodb_file& f, const char* records_word)
{
    if (!f.present) return f.name + ": missing\n";
    // Only a count of exactly 1 drops the plural, so an empty file reads "0" with the s.
    std::string s = f.name + ": " + std::to_string(f.size) + " bytes, " + std::to_string(f.records) + " " +
                    records_word + (f.records == 1 ? "" : "s");
    if (f.invalid) s += " (" + std::to_string(f.invalid) + " invalid)";
    return s + "\n";
}

kelodb_json kelodb_file_json(const kelodb_file& f)
{
    kelodb_json j;
    j["file"] = f.name;
    j["present"] = f.present != 0;
    j["size"] = f.size;
    j["records"] = f.records;
    j["invalid"] = f.invalid;
    return j;
}
