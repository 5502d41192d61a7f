// kelodb: see and check a KELODesktopDB store from the command line. Each
// subcommand lives in its own cmd_*.cpp and is described by a kelodb_command.
#ifndef KELODB_H
#define KELODB_H

#include <map>
#include <string>
#include <vector>

// Exit statuses: 1 is a plain "no" (not found, not saved, damaged), 2 means
// the command could not do its work at all.
enum { KELODB_YES = 0, KELODB_NO = 1, KELODB_ERROR = 2 };

// A parsed command line: positional arguments in order, options by name
// ("--dir" -> "DIR"), and whether --json was given.
struct kelodb_args {
    const struct kelodb_command* cmd;
    std::vector<std::string> pos;
    std::map<std::string, std::string> values;
    int json;
};

struct kelodb_command {
    const char* name;
    const char* summary;              // one line for the overview
    const char* usage;                // the arguments after "kelodb NAME"
    const char* help;                 // what it does, for --help
    const char* const* value_options; // options taking a value, null-terminated
    int takes_json;
    int min_pos, max_pos;
    int (*run)(const kelodb_args& a);
};

extern const kelodb_command KELODB_DUMP;
extern const kelodb_command KELODB_LOOKUP;
extern const kelodb_command KELODB_SAVE;
extern const kelodb_command KELODB_CHECK;
extern const kelodb_command KELODB_STATS;

// The whole tool, with the arguments as UTF-8. Returns the exit status.
int kelodb_main(int argc, char** argv);

// Parses argv[first..argc) for cmd. Returns 1, or 0 after printing the error
// and the usage line on stderr. Sets *help when --help was asked for.
int kelodb_parse(const kelodb_command* cmd, int argc, char** argv, int first, kelodb_args* out, int* help);

// The usage text of a command, for --help and for errors.
std::string kelodb_usage(const kelodb_command* cmd);

#endif
