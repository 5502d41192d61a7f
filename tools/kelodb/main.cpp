// Picks the subcommand and runs it.
#include "kelodb.h"
#include "output.h"

#include <cstring>

namespace {

const kelodb_command* const commands[] = {&KELODB_DUMP, &KELODB_LOOKUP, &KELODB_SAVE, &KELODB_CHECK, &KELODB_STATS};

std::string overview()
{
    std::string s = "usage: kelodb COMMAND --dir DIR [ARGS...]\n"
                    "\n"
                    "Shows and checks the KELODesktopDB store in the configuration directory DIR.\n"
                    "\n"
                    "commands:\n";
    for (const kelodb_command* c : commands) {
        std::string name = c->name;
        s += "  " + name + std::string(8 - name.size(), ' ') + c->summary + "\n";
    }
    s += "\n"
         "Run \"kelodb COMMAND --help\" for the arguments of one command.\n";
    return s;
}

} // namespace

int kelodb_main(int argc, char** argv)
{
    if (argc < 2) {
        kelodb_err_raw(overview());
        return KELODB_ERROR;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        if (name == "help" && argc > 2) {
            for (const kelodb_command* c : commands)
                if (std::strcmp(argv[2], c->name) == 0) {
                    kelodb_out(kelodb_usage(c) + "\n" + c->help);
                    return KELODB_YES;
                }
        }
        kelodb_out(overview());
        return KELODB_YES;
    }
    for (const kelodb_command* c : commands) {
        if (name != c->name) continue;
        kelodb_args a;
        int help = 0;
        if (!kelodb_parse(c, argc, argv, 2, &a, &help)) return KELODB_ERROR;
        if (help) {
            kelodb_out(kelodb_usage(c) + "\n" + c->help);
            return KELODB_YES;
        }
        return c->run(a);
    }
    kelodb_err_raw("kelodb: unknown command \"" + name + "\"\n" + overview());
    return KELODB_ERROR;
}
