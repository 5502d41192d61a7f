// Command-line parsing shared by every subcommand: "--name VALUE",
// "--name=VALUE", flags, and "--" before positional arguments that begin
// with a dash.
#include "kelodb.h"
#include "output.h"

#include <cstring>

std::string kelodb_usage(const kelodb_command* cmd)
{
    return std::string("usage: kelodb ") + cmd->name + " " + cmd->usage + "\n";
}

namespace {

// Says whether name is an option that takes a value. --dir belongs to every command; the others
// come from the command's null-terminated list, which may itself be null.
int takes_value(const kelodb_command* cmd, const std::string& name)
{
    if (name == "--dir") return 1;
    for (const char* const* o = cmd->value_options; o && *o; o++)
        if (name == *o) return 1;
    return 0;
}

// Returns 0, the parser's failure result, so that callers can report and leave in one statement.
int usage_error(const kelodb_command* cmd, const std::string& what)
{
    kelodb_err(cmd->name, what);
    kelodb_err_raw(kelodb_usage(cmd));
    return 0;
}

} // namespace

// Returns 1 when the arguments are usable or help was asked for, and 0 after printing an error.
// Check *help first: with help, parsing stops early and --dir may be missing from out.
int kelodb_parse(const kelodb_command* cmd, int argc, char** argv, int first, kelodb_args* out, int* help)
{
    out->cmd = cmd;
    out->json = 0;
    *help = 0;
    int options_done = 0;
    for (int i = first; i < argc; i++) {
        std::string a = argv[i];
        // An empty argument and a lone "-" count as positional.
        if (options_done || a.size() < 2 || a[0] != '-' || a == "-") {
            out->pos.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = 1;
            continue;
        }
        if (a == "--help" || a == "-h") {
            *help = 1;
            return 1;
        }
        // For a command without JSON output this falls through and ends as an unknown option.
        if (a == "--json" && cmd->takes_json) {
            out->json = 1;
            continue;
        }
        std::string name = a, value;
        // Only the first '=' splits, so "--dir=a=b" gives the value "a=b".
        std::size_t eq = a.find('=');
        int inline_value = a.compare(0, 2, "--") == 0 && eq != std::string::npos;
        if (inline_value) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        if (!takes_value(cmd, name)) return usage_error(cmd, "unknown option " + name);
        if (!inline_value) {
            if (i + 1 >= argc) return usage_error(cmd, name + " needs a value");
            // The next argument is taken whatever it looks like: "--dir --json" names a directory
            // "--json".
            value = argv[++i];
        }
        if (out->values.count(name)) return usage_error(cmd, name + " given twice");
        out->values[name] = value;
    }
    if (!out->values.count("--dir")) return usage_error(cmd, "--dir DIR is required");
    if (out->values["--dir"].empty()) return usage_error(cmd, "--dir needs a directory");
    int n = static_cast<int>(out->pos.size());
    if (n < cmd->min_pos) return usage_error(cmd, "too few arguments");
    // Positions count from 0, so pos[max_pos] is the first argument too many.
    if (n > cmd->max_pos) return usage_error(cmd, "unexpected argument " + out->pos[cmd->max_pos]);
    return 1;
}
