// kelodb lookup: what the store remembers of a pair, beside the file now.
#include "kelodb.h"
#include "output.h"
#include "store_dir.h"
#include "store_read.h"
#include "text.h"

#include "store/operations.h"

#include <cstdint>

namespace {

// The library leaves a current value untouched when it cannot read it.
const std::uint64_t UNSET = UINT64_MAX;

// Does nothing with the store. As the callback of kelodb_with_store it makes that call a plain
// test of whether the files can be opened, and gives KELODB_YES when they can.
int readable(kelodb_store*, void*)
{
    return KELODB_YES;
}

int run(const kelodb_args& a)
{
    kelodb_wstr local;
    if (!kelodb_local_arg(a, &local)) return KELODB_ERROR;
    const std::string& remote = a.pos[1];
    if (!kelodb_use_dir(a, 1)) return KELODB_ERROR;

    // The current values start as UNSET and not as 0, because 0 could not be told from a value
    // that was really read.
    std::uint64_t mod_time = 0, aux1 = 0, cur_size = UNSET, cur_mod_time = UNSET;
    kelo_result looked =
        kelo_store_lookup(local.c_str(), remote.c_str(), &mod_time, &aux1, &cur_size, &cur_mod_time, KELO_LOCK_WAIT_MS);
    // A refused lock is sorted out before found is set; otherwise a store that was merely busy
    // would go on as a pair that was not found.
    if (kelodb_lock_refused(a.cmd->name, looked)) return KELODB_ERROR;
    int found = kelo_is_ok(looked);
    // "Not found" answers only for a store that could be read; the lookup's
    // result cannot tell, so open the files again (quietly: the library has
    // logged its failure once already).
    if (!found) {
        set_upload_db_log_level(-1);
        if (kelodb_with_store(a.cmd->name, 0, readable, nullptr) != KELODB_YES) return KELODB_ERROR;
    }
    // The modification time alone decides whether the file counts as present. The size is tested
    // by itself below and can still be unknown.
    int present = cur_mod_time != UNSET;
    // Any difference counts, not only a later time: stored 200 and current 150 is a change, as
    // when an older copy was put back. A file that cannot be read counts as changed too. When
    // nothing was found mod_time is still 0 and the result means nothing, so it is printed only
    // for a found pair.
    int changed = !present || cur_mod_time != mod_time;

    kelodb_release_library_stderr(a.cmd->name);
    std::string s;
    if (a.json) {
        kelodb_json j = kelodb_json_head(a.cmd->name);
        j["found"] = found != 0;
        j["local"] = a.pos[0];
        j["remote"] = remote;
        // For a pair that was not found the object ends after the two paths, so "stored",
        // "current" and "changed" can be relied on only when "found" is true.
        if (found) {
            j["stored"]["mod_time"] = kelodb_date_json(mod_time);
            j["stored"]["mod_time_raw"] = mod_time;
            j["stored"]["aux1"] = aux1;
            j["current"]["present"] = present != 0;
            if (present) {
                j["current"]["mod_time"] = kelodb_date_json(cur_mod_time);
                j["current"]["mod_time_raw"] = cur_mod_time;
                // An unread size becomes an empty JSON value, so that the marker UNSET never shows
                // up as a huge number.
                j["current"]["size"] = cur_size == UNSET ? kelodb_json() : kelodb_json(cur_size);
            }
            j["changed"] = changed != 0;
        }
        kelodb_out_json(j);
    } else if (!found) {
        s = "not found: " + kelo_shown_path(a.pos[0]) + " ==> " + kelo_shown_path(remote) + "\n";
    } else {
        s = "local:    " + kelo_shown_path(a.pos[0]) + "\n" + "remote:   " + kelo_shown_path(remote) + "\n" +
            "stored:   mod " + kelodb_date_text(mod_time) + "  aux1 " + kelodb_unum(aux1) + "\n";
        if (present)
            s += "current:  mod " + kelodb_date_text(cur_mod_time) + "  size " +
                 (cur_size == UNSET ? std::string("unknown") : kelodb_unum(cur_size)) + "\n";
        else
            s += "current:  the local file cannot be read\n";
        // The missing file is tested first because changed is 1 in that case as well, and the
        // plain "yes" would hide the reason.
        s += std::string("changed:  ") + (!present ? "yes (the local file is gone)" : changed ? "yes" : "no") + "\n";
    }
    if (!a.json) kelodb_out(s);
    return found ? KELODB_YES : KELODB_NO;
}

// The order fixes the indexes used in run: a.pos[0] is LOCAL and a.pos[1] is REMOTE.
const char* const positionals[] = {"LOCAL", "REMOTE", nullptr};

} // namespace

extern const kelodb_command KELODB_LOOKUP = {
    "lookup",
    "show a pair's stored record beside the local file now",
    "Looks up the upload record of the pair LOCAL and REMOTE, given exactly as\n"
    "the client saved them, and prints the stored modification time and aux1\n"
    "beside the local file's current modification time and size, and whether\n"
    "the file changed since its upload. Dates are UTC, ISO 8601.\n"
    "\n"
    "Exit status: 0 found, 1 not found, 2 bad arguments or a store file that\n"
    "cannot be read. The library logs to KELO_UPLOAD_DB.log in DIR.\n",
    nullptr,
    positionals,
    1,
    1,
    run,
};
