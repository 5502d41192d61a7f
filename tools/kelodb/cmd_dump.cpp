// kelodb dump: has the library write its dump file, and prints that file.
#include "kelodb.h"
#include "output.h"
#include "store_dir.h"
#include "text.h"

#include "boundary/config.h"
#include "platform/platform.h"

namespace {

int run(const kelodb_args& a)
{
    if (!kelodb_use_dir(a, 1)) return KELODB_ERROR;
    // Without a TOC file the library writes no dump, and an old one would be
    // printed as if it were new.
    if (!plat.exists(upload_toc_path)) {
        kelodb_err(a.cmd->name, "no store here: " + kelodb_toc_name() + " is missing");
        return KELODB_NO;
    }
    std::int64_t mark = kelodb_log_mark();
    kelo_dump_upload_db(0);
    kelodb_release_library_stderr(a.cmd->name);
    kelo_wide dump_path[KELO_PATH_UNITS];
    std::string text;
    if (!kelo_derive_path(config_dir, KELO_DUMP_FILE_NAME, dump_path) || !kelodb_read_whole(dump_path, &text)) {
        kelodb_err(a.cmd->name, "no dump written; the library logged:");
        kelodb_err_raw(kelodb_log_since(mark));
        return KELODB_NO;
    }
    std::string logged = kelodb_log_since(mark);
    // When the dump could not start, the file there is an older one.
    if (logged.find("kelo_dump_upload_db: Cannot open TOC File") != std::string::npos ||
        logged.find("kelo_dump_upload_db: Cannot open output file!") != std::string::npos) {
        kelodb_err(a.cmd->name, "no dump written; the library logged:");
        kelodb_err_raw(logged);
        return KELODB_NO;
    }
    kelodb_out(text);
    // A file the dump could not open ends it early; say so.
    if (logged.find("ERROR: ") != std::string::npos) {
        kelodb_err(a.cmd->name, "the dump is incomplete; the library logged:");
        kelodb_err_raw(logged);
        return KELODB_NO;
    }
    return KELODB_YES;
}

} // namespace

extern const kelodb_command KELODB_DUMP = {
    "dump",
    "write the store's dump file and print it",
    "Has the library write its dump of the store to KELO_UPLOAD_DB.txt in DIR,\n"
    "replacing an earlier one, and prints that file exactly as written. Its\n"
    "dates are the library's own form (2009-3-3 16:5: UTC, to the minute); \"kelodb\n"
    "list\" shows every record at full precision.\n"
    "\n"
    "Exit status: 0 done, 1 no dump or an incomplete one (the library's log\n"
    "lines on stderr), 2 bad arguments.\n",
    nullptr,
    nullptr,
    0,
    1,
    run,
};
