// The command line: every subcommand's description turned into CLI11's
// parser, the shared options (--dir, KELODB_DIR, --json, --no-progress),
// help, and suggestions for a mistyped command.
#include "kelodb.h"
#include "os.h"
#include "output.h"
#include "store_dir.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>

namespace {

int json_asked_for = 0;

const kelodb_command* const commands[] = {&KELODB_LIST,   &KELODB_LOOKUP, &KELODB_SAVE,   &KELODB_DUMP,
                                          &KELODB_CHECK,  &KELODB_STATS,  &KELODB_REPAIR, &KELODB_COMPACT,
                                          &KELODB_FORGET, &KELODB_VERSION};

std::string overview()
{
    std::string s = "usage: kelodb [--dir DIR] COMMAND [ARGS...]\n"
                    "\n"
                    "Shows, checks and repairs the KELODesktopDB store in the configuration\n"
                    "directory DIR (default: the KELODB_DIR environment variable).\n"
                    "\n"
                    "commands:\n";
    for (const kelodb_command* c : commands) {
        std::string name = c->name;
        s += "  " + name + std::string(9 - name.size(), ' ') + c->summary + "\n";
    }
    s += "\n"
         "options, before or after the command:\n"
         "  --dir DIR       the configuration directory\n"
         "  --json          JSON on stdout, errors included (list, lookup, check, stats, version)\n"
         "  --no-progress   no progress on stderr (--json turns it off too)\n"
         "  --version       the library's version\n"
         "\n"
         "Run \"kelodb COMMAND --help\" for the arguments of one command.\n";
    return s;
}

// Edits (insertions, deletions, substitutions) from a to b.
std::size_t distance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); i++) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); j++) {
            std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// An error before any command is known: JSON on stdout when --json was
// asked for (with the word given as the command), else text and a hint.
int line_error(const std::string& word, const std::string& msg, const std::string& hint)
{
    if (json_asked_for) {
        kelodb_err(word.c_str(), msg);
    } else {
        kelodb_err_raw("kelodb: " + msg + "\n" + hint);
    }
    return KELODB_ERROR;
}

int unknown_command(const std::string& name)
{
    std::string msg = "unknown command \"" + name + "\"";
    const kelodb_command* best = nullptr;
    std::size_t best_d = 3; // more edits than this suggest nothing
    for (const kelodb_command* c : commands) {
        std::size_t d = distance(name, c->name);
        if (std::strncmp(c->name, name.c_str(), name.size()) == 0 && !name.empty()) d = 1;
        if (d < best_d) {
            best = c;
            best_d = d;
        }
    }
    if (best) msg += "; did you mean \"" + std::string(best->name) + "\"?";
    return line_error(name, msg, "Run \"kelodb --help\" for the commands.\n");
}

// --json anywhere before "--" asks for JSON errors, even when the rest of the
// command line cannot be read.
int json_asked(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--") == 0) return 0;
        if (std::strcmp(argv[i], "--json") == 0) return 1;
    }
    return 0;
}

// Help on stdout; exit 0 unless stdout could not be written.
int print_help(const std::string& text)
{
    kelodb_out(text);
    return kelodb_out_status() ? KELODB_YES : KELODB_ERROR;
}

std::string command_help(const CLI::App* sub, const kelodb_command* c)
{
    return sub->help("kelodb") + "\n" + c->help;
}

const char* positional_help(const std::string& name)
{
    if (name == "LOCAL") return "the local path, exactly as the client gives it (UTF-8)";
    if (name == "REMOTE") return "the remote path, exactly as the client gives it";
    return "";
}

struct parsed {
    std::string dir;
    bool json = false, no_progress = false, version = false;
    std::map<std::string, std::string> pos[16], values[16];
    std::map<std::string, int> flags[16];
};

void add_shared(CLI::App* app, parsed* p, int with_json)
{
    app->add_option("--dir", p->dir, "the configuration directory (default: $KELODB_DIR)")->type_name("DIR");
    if (with_json) app->add_flag("--json", p->json, "JSON on stdout instead of text");
    app->add_flag("--no-progress", p->no_progress, "no progress on stderr");
}

// What the steps below return to say that the command line may go on.
const int GO_ON = -1;

// The command line as CLI11 reads it: every command's options and
// positional arguments, the shared options, and what was given.
struct command_line {
    CLI::App app{"kelodb"};
    parsed p;
    std::vector<CLI::App*> subs; // one per command, in the order of commands
    bool top_help = false;
};

const std::size_t n_commands = sizeof commands / sizeof commands[0];
static_assert(sizeof commands / sizeof commands[0] <= 16, "room for every command");

// Turns every command's description into the parser.
void describe_commands(command_line* cl)
{
    CLI::App& app = cl->app;
    app.name("kelodb");
    app.set_help_flag(""); // the overview below is the tool's own
    // Paths begin with "/" on every system: never Windows-style options.
    // Set before the subcommands are added, which inherit it.
    app.allow_windows_style_options(false);
    app.add_flag("-h,--help", cl->top_help);
    add_shared(&app, &cl->p, 1);
    app.add_flag("--version", cl->p.version);
    for (std::size_t i = 0; i < n_commands; i++) {
        const kelodb_command* c = commands[i];
        CLI::App* sub = app.add_subcommand(c->name, c->summary);
        sub->set_help_flag("-h,--help", "this help");
        add_shared(sub, &cl->p, c->takes_json);
        for (const kelodb_option* o = c->options; o && o->name; o++) {
            if (o->value)
                sub->add_option(o->name, cl->p.values[i][o->name], o->help)->type_name(o->value);
            else
                sub->add_flag(o->name, cl->p.flags[i][o->name], o->help);
        }
        // "[LOCAL]": one that may be left out, where options choose instead
        // (forget).
        for (const char* const* name = c->positionals; name && *name; name++) {
            int optional = (*name)[0] == '[';
            std::string bare = optional ? std::string(*name + 1, std::strlen(*name) - 2) : std::string(*name);
            CLI::Option* o = sub->add_option(bare, cl->p.pos[i][*name], positional_help(bare))->type_name("");
            if (!optional) o->required();
        }
        cl->subs.push_back(sub);
    }
    // Added last, so that the subcommands do not inherit it: only the first
    // word may be unknown (a mistyped command).
    app.allow_extras();
}

// "kelodb help [COMMAND]", the way git and others have it.
int help_command(const command_line& cl, int argc, char** argv)
{
    if (argc > 3) return unknown_command(argv[3]);
    for (std::size_t i = 0; argc == 3 && i < n_commands; i++)
        if (std::strcmp(argv[2], commands[i]->name) == 0) return print_help(command_help(cl.subs[i], commands[i]));
    if (argc == 3) return unknown_command(argv[2]);
    return print_help(overview());
}

// Parses the command line; help asked for, or what CLI11 refused, ends it.
int parse_line(command_line* cl, int argc, char** argv)
{
    try {
        cl->app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        for (std::size_t i = 0; i < n_commands; i++)
            if (cl->subs[i]->parsed()) return print_help(command_help(cl->subs[i], commands[i]));
        return print_help(overview());
    } catch (const CLI::ParseError& e) {
        const kelodb_command* failed_in = nullptr;
        for (std::size_t i = 0; i < n_commands; i++)
            if (cl->subs[i]->parsed()) failed_in = commands[i];
        if (!failed_in) return line_error("", e.what(), "Run \"kelodb --help\" for the commands.\n");
        kelodb_err(failed_in->name, e.what());
        if (!json_asked_for)
            kelodb_err_raw("Run \"kelodb " + std::string(failed_in->name) + " --help\" for its arguments.\n");
        return KELODB_ERROR;
    }
    std::vector<std::string> rest = cl->app.remaining();
    if (!rest.empty()) {
        if (rest[0].size() > 1 && rest[0][0] == '-')
            return line_error("", "unknown option " + rest[0], "Run \"kelodb --help\" for the options.\n");
        return unknown_command(rest[0]);
    }
    if (cl->top_help) return print_help(overview());
    return GO_ON;
}

// The command given (--version alone gives version), or null, with its
// place in commands in *which.
const kelodb_command* chosen_command(const command_line& cl, std::size_t* which)
{
    const kelodb_command* cmd = cl.p.version ? &KELODB_VERSION : nullptr;
    *which = 0;
    for (std::size_t i = 0; i < n_commands; i++)
        if (cl.subs[i]->parsed()) {
            cmd = commands[i];
            *which = i;
        }
    return cmd;
}

// The command's arguments and output mode into *a.
int command_args(command_line& cl, const kelodb_command* cmd, std::size_t which, kelodb_args* a)
{
    a->cmd = cmd;
    a->json = cl.p.json;
    a->progress = !cl.p.no_progress && !cl.p.json;
    kelodb_set_json_errors(a->json);
    if (a->json && !cmd->takes_json) {
        kelodb_set_json_errors(0);
        kelodb_err(cmd->name, "--json: this command has no JSON output");
        return KELODB_ERROR;
    }
    CLI::App* sub = cl.subs[which];
    if (cmd != &KELODB_VERSION || sub->parsed()) {
        for (const char* const* name = cmd->positionals; name && *name; name++)
            a->pos.push_back(cl.p.pos[which][*name]);
        for (const kelodb_option* o = cmd->options; o && o->name; o++)
            if (sub->get_option(o->name)->count() > 0)
                a->values[o->name] = o->value ? cl.p.values[which][o->name] : "1";
    }
    return GO_ON;
}

// The directory: --dir, else KELODB_DIR, for a command that needs one.
int command_dir(const command_line& cl, std::size_t which, kelodb_args* a)
{
    a->dir = cl.p.dir;
    const CLI::App* sub = cl.subs[which];
    int dir_given = cl.app.count("--dir") > 0 || (sub->parsed() && sub->count("--dir") > 0);
    if (a->cmd->needs_dir && dir_given && a->dir.empty()) {
        kelodb_err(a->cmd->name, "--dir needs a directory");
        return KELODB_ERROR;
    }
    if (!dir_given && !kelodb_getenv("KELODB_DIR", &a->dir)) a->dir.clear();
    if (a->cmd->needs_dir && a->dir.empty()) {
        kelodb_err(a->cmd->name, "no directory: give --dir DIR or set KELODB_DIR");
        return KELODB_ERROR;
    }
    return GO_ON;
}

} // namespace

int kelodb_main(int argc, char** argv)
{
    if (argc < 2) {
        kelodb_err_raw(overview());
        return KELODB_ERROR;
    }
    command_line cl;
    describe_commands(&cl);
    if (std::strcmp(argv[1], "help") == 0) return help_command(cl, argc, argv);

    json_asked_for = json_asked(argc, argv);
    kelodb_set_json_errors(json_asked_for);
    int status = parse_line(&cl, argc, argv);
    if (status != GO_ON) return status;
    std::size_t which;
    const kelodb_command* cmd = chosen_command(cl, &which);
    if (!cmd) {
        kelodb_err_raw(overview());
        return KELODB_ERROR;
    }
    kelodb_args a;
    status = command_args(cl, cmd, which, &a);
    if (status == GO_ON) status = command_dir(cl, which, &a);
    if (status != GO_ON) return status;
    status = cmd->run(a);
    kelodb_release_library_stderr(cmd->name);
    return kelodb_out_status() ? status : KELODB_ERROR;
}

const char* kelodb_library_version()
{
    return KELODB_LIBRARY_VERSION;
}
