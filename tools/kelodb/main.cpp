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

const kelodb_command* const commands[] = {&KELODB_LIST,  &KELODB_LOOKUP, &KELODB_SAVE,   &KELODB_DUMP,
                                          &KELODB_CHECK, &KELODB_STATS,  &KELODB_REPAIR, &KELODB_VERSION};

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

} // namespace

int kelodb_main(int argc, char** argv)
{
    const std::size_t n_commands = sizeof commands / sizeof commands[0];
    static_assert(sizeof commands / sizeof commands[0] <= 16, "room for every command");
    if (argc < 2) {
        kelodb_err_raw(overview());
        return KELODB_ERROR;
    }
    parsed p;
    CLI::App app("kelodb");
    app.name("kelodb");
    app.set_help_flag(""); // the overview below is the tool's own
    // Paths begin with "/" on every system: never Windows-style options.
    // Set before the subcommands are added, which inherit it.
    app.allow_windows_style_options(false);
    bool top_help = false;
    app.add_flag("-h,--help", top_help);
    add_shared(&app, &p, 1);
    app.add_flag("--version", p.version);
    std::vector<CLI::App*> subs;
    for (std::size_t i = 0; i < n_commands; i++) {
        const kelodb_command* c = commands[i];
        CLI::App* sub = app.add_subcommand(c->name, c->summary);
        sub->set_help_flag("-h,--help", "this help");
        add_shared(sub, &p, c->takes_json);
        for (const kelodb_option* o = c->options; o && o->name; o++) {
            if (o->value)
                sub->add_option(o->name, p.values[i][o->name], o->help)->type_name(o->value);
            else
                sub->add_flag(o->name, p.flags[i][o->name], o->help);
        }
        for (const char* const* name = c->positionals; name && *name; name++)
            sub->add_option(*name, p.pos[i][*name], positional_help(*name))->required()->type_name("");
        subs.push_back(sub);
    }
    // Added last, so that the subcommands do not inherit it: only the first
    // word may be unknown (a mistyped command).
    app.allow_extras();

    // "kelodb help [COMMAND]", the way git and others have it.
    if (std::strcmp(argv[1], "help") == 0) {
        if (argc > 3) return unknown_command(argv[3]);
        for (std::size_t i = 0; argc == 3 && i < n_commands; i++)
            if (std::strcmp(argv[2], commands[i]->name) == 0) return print_help(command_help(subs[i], commands[i]));
        if (argc == 3) return unknown_command(argv[2]);
        return print_help(overview());
    }

    json_asked_for = json_asked(argc, argv);
    kelodb_set_json_errors(json_asked_for);
    const kelodb_command* failed_in = nullptr;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        for (std::size_t i = 0; i < n_commands; i++)
            if (subs[i]->parsed()) return print_help(command_help(subs[i], commands[i]));
        return print_help(overview());
    } catch (const CLI::ParseError& e) {
        for (std::size_t i = 0; i < n_commands; i++)
            if (subs[i]->parsed()) failed_in = commands[i];
        const char* name = failed_in ? failed_in->name : "";
        if (failed_in) {
            kelodb_err(name, e.what());
            if (!json_asked_for) kelodb_err_raw("Run \"kelodb " + std::string(name) + " --help\" for its arguments.\n");
        } else {
            line_error("", e.what(), "Run \"kelodb --help\" for the commands.\n");
        }
        return KELODB_ERROR;
    }

    std::vector<std::string> rest = app.remaining();
    if (!rest.empty()) {
        if (rest[0].size() > 1 && rest[0][0] == '-') {
            return line_error("", "unknown option " + rest[0], "Run \"kelodb --help\" for the options.\n");
        }
        return unknown_command(rest[0]);
    }
    if (top_help) return print_help(overview());

    const kelodb_command* cmd = p.version ? &KELODB_VERSION : nullptr;
    std::size_t which = 0;
    for (std::size_t i = 0; i < n_commands; i++)
        if (subs[i]->parsed()) {
            cmd = commands[i];
            which = i;
        }
    if (!cmd) {
        kelodb_err_raw(overview());
        return KELODB_ERROR;
    }

    kelodb_args a;
    a.cmd = cmd;
    a.json = p.json;
    a.progress = !p.no_progress && !p.json;
    kelodb_set_json_errors(a.json);
    if (a.json && !cmd->takes_json) {
        kelodb_set_json_errors(0);
        kelodb_err(cmd->name, "--json: this command has no JSON output");
        return KELODB_ERROR;
    }
    if (cmd != &KELODB_VERSION || subs[which]->parsed()) {
        for (const char* const* name = cmd->positionals; name && *name; name++) a.pos.push_back(p.pos[which][*name]);
        for (const kelodb_option* o = cmd->options; o && o->name; o++)
            if (subs[which]->get_option(o->name)->count() > 0)
                a.values[o->name] = o->value ? p.values[which][o->name] : "1";
    }
    a.dir = p.dir;
    int dir_given = app.count("--dir") > 0 || (subs[which]->parsed() && subs[which]->count("--dir") > 0);
    if (cmd->needs_dir && dir_given && a.dir.empty()) {
        kelodb_err(cmd->name, "--dir needs a directory");
        return KELODB_ERROR;
    }
    if (!dir_given && !kelodb_getenv("KELODB_DIR", &a.dir)) a.dir.clear();
    if (cmd->needs_dir && a.dir.empty()) {
        kelodb_err(cmd->name, "no directory: give --dir DIR or set KELODB_DIR");
        return KELODB_ERROR;
    }
    int status = cmd->run(a);
    kelodb_release_library_stderr(cmd->name);
    return kelodb_out_status() ? status : KELODB_ERROR;
}

const char* kelodb_library_version()
{
    return KELODB_LIBRARY_VERSION;
}
