// kelodb save: saves an upload record the way a client does after an upload.
#include "kelodb.h"
#include "output.h"
#include "store_dir.h"
#include "text.h"

#include "platform/platform.h"
#include "maintenance/examine.h"
#include "store/operations.h"

namespace {

// The last row of null pointers ends the table, so new options go above it. run looks the values
// up by these same strings, so a name changed here must change there too.
const kelodb_option options[] = {
    {"--upload-time", "T", "when the upload happened: YYYY-MM-DDTHH:MM:SS[.fff]Z (UTC) or a file time; default now"},
    {"--aux1", "N", "the client's first value (returned by lookup), default 0"},
    {"--aux2", "N", "the client's second value (stored only), default 0"},
    {nullptr, nullptr, nullptr},
};
// The order fixes the indexes that run uses: a.pos[0] is LOCAL and a.pos[1] is REMOTE.
const char* const positionals[] = {"LOCAL", "REMOTE", nullptr};

// Checks each argument before it touches the directory, so a mistyped number cannot create a
// store. KELODB_ERROR covers bad arguments and a refused lock, KELODB_NO a save that the library
// turned down.
int run(const kelodb_args& a)
{
    kelodb_wstr local;
    if (!kelodb_local_arg(a, &local)) return KELODB_ERROR;
    const std::string& remote = a.pos[1];
    // An option that is not given leaves its 0 here, and that 0 is passed on to kelo_store_save.
    std::uint64_t upload_time = 0, aux1 = 0, aux2 = 0;
    auto it = a.values.find("--upload-time");
    if (it != a.values.end() && !kelodb_parse_file_time(it->second, &upload_time)) {
        kelodb_err(a.cmd->name, "--upload-time wants YYYY-MM-DDTHH:MM:SSZ or a file time, not \"" +
                                    kelo_shown_path(it->second) + "\"");
        return KELODB_ERROR;
    }
    // Parallel arrays: numbers[i] is parsed into targets[i], and the loop bound of 2 must grow
    // with them.
    const char* numbers[] = {"--aux1", "--aux2"};
    std::uint64_t* targets[] = {&aux1, &aux2};
    for (int i = 0; i < 2; i++) {
        it = a.values.find(numbers[i]);
        if (it != a.values.end() && !kelodb_parse_u64(it->second, targets[i])) {
            kelodb_err(a.cmd->name, std::string(numbers[i]) + " wants an unsigned number, not \"" +
                                        kelo_shown_path(it->second) + "\"");
            return KELODB_ERROR;
        }
    }
    // A save makes the store when there is none yet.
    if (!kelodb_use_dir(a, 1, 0)) return KELODB_ERROR;
    // Taken before the save, so that kelodb_log_since(mark) quotes what was logged from here on
    // and not the lines of earlier runs.
    std::int64_t mark = kelodb_log_mark();
    // The library stores a pair whose local file it cannot read, with
    // modification time and size 0; the user should hear of it.
    std::uint64_t mod = 0, size = 0;
    int local_readable = plat.local_facts(local.c_str(), &mod, &size) == PLAT_LOCAL_DONE;
    // Modification time and size 0: the library reads them from the file.
    kelo_result saved =
        kelo_store_save(upload_time, 0, 0, aux1, aux2, local.c_str(), remote.c_str(), KELO_LOCK_WAIT_MS);
    // Comes right after the save and ahead of the messages below. The result tells whether there
    // is a log to quote: when it is nonzero, the reason is worded from the result code instead.
    int no_log = kelodb_release_library_stderr(a.cmd->name);
    if (!kelo_is_ok(saved)) {
        // Asked first, because a refused lock exits with KELODB_ERROR and not with the KELODB_NO
        // of a failed save.
        if (kelodb_lock_refused(a.cmd->name, saved)) return KELODB_ERROR;
        if (no_log) {
            kelodb_err(a.cmd->name, "not saved: " + kelodb_why(saved) + " (the library could not write its log)");
        } else {
            kelodb_err(a.cmd->name, "not saved; the library logged:");
            kelodb_err_raw(kelodb_log_since(mark));
        }
        return KELODB_NO;
    }
    // Held back until the save has succeeded, since the text says "saved"; a failed save gives
    // only its own error.
    if (!local_readable)
        kelodb_warn(a.cmd->name, "cannot read the local file " + kelo_shown_path(a.pos[0]) +
                                     "; saved with modification time and size 0");
    kelodb_out("saved " + kelo_shown_path(a.pos[0]) + " ==> " + kelo_shown_path(remote) + "\n");
    return KELODB_YES;
}

} // namespace

// A const object at namespace scope is private to its source file in C++ unless it is declared
// extern, so the word is needed for other files to link to this table. The values are matched to
// the fields by order alone.
extern const kelodb_command KELODB_SAVE = {
    "save",
    "save an upload record as a client does",
    "Saves the upload record of the pair LOCAL (a local file) and REMOTE (its\n"
    "remote path), or overwrites the one already stored. The local file's\n"
    "modification time and size are read from the file, as for a client that\n"
    "passes 0 for both; a local file that cannot be read is saved with 0 for\n"
    "both, with a warning. A file time counts 100 ns since 1601-01-01 UTC.\n"
    "\n"
    "Exit status: 0 saved, 1 not saved (the library's log lines on stderr),\n"
    "2 bad arguments. The library logs to KELO_UPLOAD_DB.log in DIR.\n",
    options,
    positionals,
    0,
    1,
    run,
};
