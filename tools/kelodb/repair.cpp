/*
 * Plans a store's repair, words its steps for the user, copies the store's files to a backup
 * folder and carries the plan out. kelodb_plan_repair fills both the plan and its wording, and
 * kelodb_apply_repair works from that plan alone, without planning again. The backup is built
 * under a temporary name and renamed once complete. Failures are reported through kelodb_err, and
 * the caller gets 0.
 */
#include "repair.h"

#include "faults.h"

#include "os.h"
#include "output.h"
#include "store_dir.h"
#include "text.h"

#include "platform/platform.h"
#include "maintenance/examine.h"
#include "maintenance/store_repair.h"

#include <cstdio>
#include <cstring>

namespace {

std::string bytes_word(std::int64_t n)
{
    return kelodb_num(n) + (n == 1 ? " byte" : " bytes");
}

std::string action(const kelodb_store* st, const kelo_finding& x)
{
    // Key fields come from the files as they are: shown, never raw.
    const std::string key = kelo_shown_path(x.key);
    // x.file indexes st->file directly, so a finding must carry one of the store's file numbers.
    const kelodb_file& f = st->file[x.file];
    const std::string rec = f.name + ": record " + kelodb_num(x.index) + " at ofs " + kelodb_num(x.ofs);
    // What a, b and where mean depends on the kind: a is a length for a cut, but an upload
    // record's position for an added TOC record.
    switch (x.kind) {
    case KELO_R_SHORT_HEADER:
        return f.name + ": length " + kelodb_num(x.a) + " is shorter than its header; header written anew";
    case KELO_R_HEADER:
        return f.name + ": header written anew";
    case KELO_R_CUT:
        // a is the old length and b the new one: 1000 and 960 read as "cut 40 bytes", "length 1000
        // to 960".
        return f.name + ": cut " + bytes_word(x.a - x.b) +
               (x.where ? " of a partial record" : " after the last record kept") + " off the end, length " +
               kelodb_num(x.a) + " to " + kelodb_num(x.b);
    case KELO_R_PATHS_LOST:
        return rec + " (key " + key +
               "): its name positions name no paths of its key, set to 0; its pair's next save stores them again";
    case KELO_R_TOC_DROPPED:
        return rec + " dropped: " +
               (x.where == KELO_DROP_INVALID     ? std::string("invalid")
                : x.where == KELO_DROP_DUPLICATE ? "a second record for key " + key
                : x.where == KELO_DROP_KEY_UNENDED
                    ? std::string("its key field has no terminating zero byte")
                    : "ofs " + kelodb_num(x.a) + " names no valid upload record of its key");
    case KELO_R_TOC_ADDED:
        return f.name + ": record added for key " + key + ", upload record at ofs " + kelodb_num(x.a);
    case KELO_R_TOC_TAIL:
        return f.name + ": " + bytes_word(x.b) + " of a partial record dropped from the end";
    default:
        return f.name + ": written anew with " + kelodb_num(x.a) + (x.a == 1 ? " TOC record" : " TOC records");
    }
}

// The current time as a name part without separators, down to the millisecond, so that backups
// made one after another get different names. When the time has no calendar form, the stamp is
// just "0".
std::string stamp()
{
    plat_calendar c;
    if (!plat.to_calendar(plat.now(), &c)) return "0";
    char b[40];
    std::snprintf(b, sizeof b, "%04d%02d%02dT%02d%02d%02d%03dZ", c.year, c.month, c.day, c.hour, c.minute, c.second,
                  c.millisecond);
    return b;
}

} // namespace

int kelodb_plan_repair(kelodb_store* st, kelodb_repair_plan* p)
{
    // Cleared before planning, so that a failed plan leaves no wording from an earlier one.
    p->actions.clear();
    kelo_result r = kelo_plan_repair(st->s, kelodb_progress_of, st, &p->plan);
    if (!kelo_is_ok(r)) {
        kelodb_err(st->cmd, kelodb_cannot_read(r.file));
        return 0;
    }
    // One line for each step, in the plan's own order.
    for (const kelo_finding& x : p->plan.steps) p->actions.push_back(action(st, x));
    return 1;
}

int kelodb_plan_empty(const kelodb_repair_plan& p)
{
    return kelo_plan_empty(p.plan);
}

int kelodb_backup_store(const char* cmd, const std::string& dir, const kelodb_store* st, std::string* folder)
{
    std::string name = "KELO_UPLOAD_BACKUP_" + stamp();
    kelodb_wstr wdir, wname;
    if (!kelodb_to_wide(dir, &wdir) || !kelodb_to_wide(name, &wname)) return 0;
    kelodb_wstr final_path = wdir + plat.separator + wname;
    kelodb_wstr partial_path = final_path + kelodb_wstr(KELO_W(".partial"));
    // Making the folder also fails when a .partial of that name exists already, so the copies
    // never mix with files left by another run.
    if (plat.exists(final_path.c_str()) || !kelodb_make_dir(partial_path.c_str())) {
        kelodb_err(cmd, "cannot make the backup folder " + name + ".partial; nothing changed");
        return 0;
    }
    std::string what;
    kelo_result copied = kelo_repair_copy_files(st->s, partial_path.c_str());
    if (!kelo_is_ok(copied))
        what = kelodb_file_name(copied.file);
    else if (!kelo_repair_rename(partial_path.c_str(), final_path.c_str()))
        what = "the folder under its final name";
    if (what.empty()) {
        *folder = name;
        return 1;
    }
    // The files go first, because kelodb_remove_dir removes only an empty folder. Results are
    // ignored: after a failed copy some of the files may never have been made.
    for (int file = 0; file < KELO_STORE_FILES; file++)
        kelodb_remove_file((partial_path + plat.separator + kelo_file_name(file)).c_str());
    kelodb_remove_dir(partial_path.c_str());
    kelodb_err(cmd, "cannot back up " + what + " in full; nothing changed");
    return 0;
}

// Runs in a fixed order: name positions cleared, then the two data files mended, then the TOC
// replaced. It stops at the first failure and returns 0; steps already done are not undone.
int kelodb_apply_repair(const char* cmd, const kelodb_repair_plan& rp, kelo_examine_store* s)
{
    const kelo_repair_plan& p = rp.plan;
    if (!p.clear_names.empty() && !kelo_is_ok(kelo_repair_clear_names(p.clear_names.data(), p.clear_names.size()))) {
        kelodb_err(cmd, "cannot repair " + kelodb_file_name(KELO_FILE_DB));
        return 0;
    }
    const kelo_file_mend* fixes[] = {&p.db, &p.names};
    const int files[] = {KELO_FILE_DB, KELO_FILE_NAMES};
    for (int i = 0; i < 2; i++) {
        const kelo_file_mend& f = *fixes[i];
        // A negative cut_to means no cut, while 0 is a real one, down to an empty file. A file
        // with neither a header to write nor a cut is left alone.
        if ((f.header || f.cut_to >= 0) && !kelo_is_ok(kelo_repair_mend_file(files[i], f.header, f.cut_to))) {
            kelodb_err(cmd, "cannot repair " + kelodb_file_name(files[i]));
            return 0;
        }
    }
    // What a killed repair left under the new TOC's name, or a link planted
    // there: the link itself goes, never the file it names.
    const kelodb_wstr stale = kelo_repair_new_toc_path();
    if (p.write_toc && !stale.empty()) kelodb_remove_file(stale.c_str());
    // The TOC comes last, so that a failure in an earlier step leaves the old one in place. Its
    // bytes were laid out in full by the plan and are written as they are.
    if (p.write_toc && !kelo_is_ok(kelo_repair_replace_toc(s, p.toc_bytes.data(), p.toc_bytes.size()))) {
        kelodb_err(cmd, "cannot write the new " + kelodb_file_name(KELO_FILE_TOC) + "; the old one is in place");
        return 0;
    }
    return 1;
}
