// kelodb save: saves an upload record the way a client does after an upload.
#include "kelodb.h"
#include "output.h"
#include "store_dir.h"
#include "text.h"

namespace {

const char* const options[] = {"--upload-time", "--aux1", "--aux2", nullptr};

int run(const kelodb_args& a)
{
    kelodb_wstr local;
    if (!kelodb_local_arg(a, &local)) return KELODB_ERROR;
    const std::string& remote = a.pos[1];
    std::uint64_t upload_time = 0, aux1 = 0, aux2 = 0;
    auto it = a.values.find("--upload-time");
    if (it != a.values.end() && !kelodb_parse_file_time(it->second, &upload_time)) {
        kelodb_err(a.cmd->name, "--upload-time wants YYYY-MM-DDTHH:MM:SSZ or a file time, not \"" + it->second + "\"");
        return KELODB_ERROR;
    }
    const char* numbers[] = {"--aux1", "--aux2"};
    std::uint64_t* targets[] = {&aux1, &aux2};
    for (int i = 0; i < 2; i++) {
        it = a.values.find(numbers[i]);
        if (it != a.values.end() && !kelodb_parse_u64(it->second, targets[i])) {
            kelodb_err(a.cmd->name, std::string(numbers[i]) + " wants an unsigned number, not \"" + it->second + "\"");
            return KELODB_ERROR;
        }
    }
    // A save makes the store when there is none yet.
    if (!kelodb_use_dir(a, 1, 0)) return KELODB_ERROR;
    std::int64_t mark = kelodb_log_mark();
    // Modification time and size 0: the library reads them from the file.
    if (!kelo_save_upload_record_for(upload_time, 0, 0, aux1, aux2, local.c_str(), remote.c_str())) {
        if (kelodb_lock_refused(a.cmd->name)) return KELODB_ERROR;
        kelodb_err(a.cmd->name, "not saved; the library logged:");
        kelodb_err_raw(kelodb_log_since(mark));
        return KELODB_NO;
    }
    kelodb_out("saved " + a.pos[0] + " ==> " + remote + "\n");
    return KELODB_YES;
}

} // namespace

extern const kelodb_command KELODB_SAVE = {
    "save",
    "save an upload record as a client does",
    "--dir DIR [--upload-time T] [--aux1 N] [--aux2 N] LOCAL REMOTE",
    "Saves the upload record of the pair LOCAL (a local file) and REMOTE (its\n"
    "remote path), or overwrites the one already stored. The local file's\n"
    "modification time and size are read from the file, as for a client that\n"
    "passes 0 for both.\n"
    "\n"
    "  --upload-time T  when the upload happened: YYYY-MM-DDTHH:MM:SS[.fff]Z (UTC)\n"
    "                   or a file time (100 ns since 1601); default now\n"
    "  --aux1 N         the client's first value (returned by lookup), default 0\n"
    "  --aux2 N         the client's second value (stored only), default 0\n"
    "\n"
    "Exit status: 0 saved, 1 not saved (the library's log lines on stderr),\n"
    "2 bad arguments. The library logs to KELO_UPLOAD_DB.log in DIR.\n",
    options,
    0,
    2,
    2,
    run,
};
