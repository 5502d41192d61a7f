#include "report.h"

#include "output.h"

std::string kelodb_file_line(const kelodb_file& f, const char* records_word)
{
    if (!f.present) return f.name + ": missing\n";
    std::string s = f.name + ": " + std::to_string(f.size) + " bytes, " + std::to_string(f.records) + " " +
                    records_word + (f.records == 1 ? "" : "s");
    if (f.invalid) s += " (" + std::to_string(f.invalid) + " invalid)";
    return s + "\n";
}

std::string kelodb_file_json(const kelodb_file& f)
{
    return "{\"file\":" + kelodb_json_string(f.name) + ",\"present\":" + (f.present ? "true" : "false") +
           ",\"size\":" + std::to_string(f.size) + ",\"records\":" + std::to_string(f.records) +
           ",\"invalid\":" + std::to_string(f.invalid);
}
