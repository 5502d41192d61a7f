// kelodb: see, check and repair a KELODesktopDB store from the command line.
// Each subcommand lives in its own cmd_*.cpp and is described by a
// kelodb_command; main.cpp turns the descriptions into the command line.
#ifndef KELODB_H
#define KELODB_H

#include <map>
#include <string>
#include <vector>

// Exit statuses: 1 is a plain "no" (not found, not saved, damaged), 2 means
// the command could not do its work at all.
enum { KELODB_YES = 0, KELODB_NO = 1, KELODB_ERROR = 2 };

// A parsed command line: the directory (from --dir or KELODB_DIR),
// positional arguments in order, the command's own options by name
// ("--aux1" -> "7"; a flag given maps to "1"), and the output mode.
struct kelodb_args {
    const struct kelodb_command* cmd;
    std::string dir;
    std::vector<std::string> pos;
    std::map<std::string, std::string> values;
    int json;
    int progress; // 0 with --no-progress or --json
};

// One option of a command: value is the placeholder of its value ("T",
// "N"), or null for a flag.
struct kelodb_option {
    const char* name;
    const char* value;
    const char* help;
};

struct kelodb_command {
    const char* name;
    const char* summary;            // one line for the overview
    const char* help;               // what it does, after the generated usage
    const kelodb_option* options;   // its own options, ended by a null name
    const char* const* positionals; // names of its required arguments, null-terminated
    int takes_json;
    int needs_dir;
    int (*run)(const kelodb_args& a);
};

extern const kelodb_command KELODB_DUMP;
extern const kelodb_command KELODB_LOOKUP;
extern const kelodb_command KELODB_SAVE;
extern const kelodb_command KELODB_CHECK;
extern const kelodb_command KELODB_STATS;
extern const kelodb_command KELODB_LIST;
extern const kelodb_command KELODB_REPAIR;
extern const kelodb_command KELODB_COMPACT;
extern const kelodb_command KELODB_FORGET;
extern const kelodb_command KELODB_VERSION;

// The whole tool, with the arguments as UTF-8. Returns the exit status.
int kelodb_main(int argc, char** argv);

// The library's version, as the build gave it.
const char* kelodb_library_version();

#endif
