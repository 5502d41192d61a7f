// kelodb dump: has the library write its dump file, and prints the text the
// dump wrote, as the file holds it.
#include "kelodb.h"
#include "os.h"
#include "output.h"
#include "store_dir.h"

#include "maintenance/examine.h"

namespace {

// The dump's text on its way to stdout, in pieces of about 64 KiB.
struct printed {
    // Text received but not yet printed; whoever ends the dump must print what is left here.
    std::string pending;
};

// Takes each piece of text the library writes to the dump. A piece is appended whole before the
// size is tested, so an output block can exceed 65536 bytes: 65000 pending and 1000 new go out as
// one block of 66000. Blocks are cut only between calls, never inside one.
void print(void* ctx, const char* utf8, std::size_t n)
{
    printed* p = static_cast<printed*>(ctx);
    p->pending.append(utf8, n);
    if (p->pending.size() < 65536) return;
    kelodb_out(kelodb_native_text(p->pending));
    p->pending.clear();
}

int run(const kelodb_args& a)
{
    // Unlike the other commands this does not pass -1, which would silence the library's log: the
    // messages below send the user to that log for the reason.
    if (!kelodb_use_dir(a, 1)) return KELODB_ERROR;
    printed p;
    kelo_result r = kelo_store_dump(print, &p, KELO_LOCK_WAIT_MS);
    // Prints the last block, which did not reach the threshold. This happens before the result is
    // looked at, so the text of an incomplete dump is shown too.
    if (!p.pending.empty()) kelodb_out(kelodb_native_text(p.pending));
    // The log cannot say why when the library could not write it.
    const int no_log = kelodb_release_library_stderr(a.cmd->name);
    // The pointer to the log is left empty when the library could not write there, so that no
    // message names a log without an answer in it.
    const std::string dump = kelodb_file_name(KELO_FILE_DUMP),
                      why = no_log ? "" : "; " + kelodb_file_name(KELO_FILE_LOG) + " says why";
    // A store that cannot be locked is an error, as no dump was begun. The other failures return
    // KELODB_NO, which stands for a missing or incomplete dump.
    switch (r.code) {
    case KELO_OK:
        return KELODB_YES;
    case KELO_BUSY:
    case KELO_CANNOT_LOCK:
        kelodb_cannot_lock(a.cmd->name, r, why);
        return KELODB_ERROR;
    case KELO_CANNOT_OPEN:
        // The file named in the result decides the wording. Without the dump file or the TOC
        // nothing was dumped; if another file cannot be opened, the dump exists but lacks what
        // that file holds.
        if (r.file == KELO_FILE_DUMP)
            kelodb_err(a.cmd->name, "no dump written: " + dump + " cannot be opened for writing" + why);
        else
            kelodb_err(a.cmd->name,
                       std::string(r.file == KELO_FILE_TOC ? "no dump written: " : "the dump is incomplete: ") +
                           kelodb_file_name(r.file) + " cannot be opened" + why);
        return KELODB_NO;
    case KELO_CANNOT_READ:
        kelodb_err(a.cmd->name, "the dump is incomplete: " + kelodb_file_name(KELO_FILE_TOC) + " or " +
                                    kelodb_file_name(KELO_FILE_DB) + " could not be read to its end" + why);
        return KELODB_NO;
    // Every code not handled above ends here and is reported as a failed write, so a new result
    // code needs its own case.
    default:
        kelodb_err(a.cmd->name, "the dump is incomplete: writing " + dump + " failed" + why);
        return KELODB_NO;
    }
}

} // namespace

extern const kelodb_command KELODB_DUMP = {
    "dump",
    "write the store's dump file and print it",
    "Has the library write its dump of the store to KELO_UPLOAD_DB.txt in DIR,\n"
    "replacing an earlier one, and prints the text it wrote there. The dump\n"
    "holds the store's lock while it writes, so saves, lookups and other dumps\n"
    "wait for it. Its dates are the library's own form (2009-3-3 16:5: UTC, to\n"
    "the minute); \"kelodb list\" shows every record at full precision.\n"
    "\n"
    "Exit status: 0 done, 1 no dump or an incomplete one (what is missing on\n"
    "stderr), 2 bad arguments, no store here, or a store locked by another\n"
    "process.\n",
    nullptr,
    nullptr,
    0,
    1,
    run,
};
