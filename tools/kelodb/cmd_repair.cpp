// kelodb repair: makes a damaged store sound where the damage allows, under
// the exclusive store lock, after a backup, and says what it changed.
#include "faults.h"
#include "kelodb.h"
#include "output.h"
#include "repair.h"
#include "store_dir.h"

#include "boundary/config.h"
#include "platform/platform.h"
#include "store/store_lock.h"

namespace {

const kelodb_option options[] = {
    {"--dry-run", nullptr, "say what would change, and change nothing"},
    {nullptr, nullptr, nullptr},
};

std::string report(const kelodb_repair_plan& p, const kelodb_store& after, int dry_run)
{
    std::string out;
    for (const std::string& line : p.actions) out += (dry_run ? "would repair: " : "repaired: ") + line + "\n";
    // Before a repair, what it cannot mend is not yet told apart.
    if (dry_run) return out;
    std::vector<kelodb_fault> notes;
    std::vector<kelodb_fault> left = kelodb_find_faults(after, &notes);
    for (const kelodb_fault& f : left) out += "cannot repair: " + f.message + "\n";
    if (!notes.empty())
        out += "note: " + std::to_string(notes.size()) +
               (notes.size() == 1 ? " dangling upload record" : " dangling upload records") +
               " (wasted space, harmless)\n";
    return out;
}

int run(const kelodb_args& a)
{
    if (!kelodb_use_dir(a, -1)) return KELODB_ERROR;
    int dry_run = a.values.count("--dry-run") > 0;
    if (!plat.exists(upload_db_path) && !plat.exists(upload_toc_path) && !plat.exists(upload_names_path)) {
        kelodb_err(a.cmd->name, "no store here: none of the store files is in " + a.dir);
        return KELODB_ERROR;
    }
    if (!plat.exists(upload_db_path)) {
        kelodb_err(a.cmd->name, "cannot repair without " + kelodb_db_name() + ": the TOC is rebuilt from it");
        return KELODB_ERROR;
    }
    kelodb_store s;
    kelodb_repair_plan plan;
    if (dry_run) {
        if (!kelodb_read_store(a.cmd->name, a.progress, &s)) return KELODB_ERROR;
        kelodb_plan_repair(s, &plan);
        std::string out = report(plan, s, 1);
        out += kelodb_plan_empty(plan) ? "nothing to repair\n" : "dry run: nothing changed\n";
        kelodb_out(out);
        return KELODB_YES;
    }

    int db_fd = plat.open(upload_db_path, PLAT_WRITE_CREATE);
    if (db_fd < 0) {
        kelodb_err(a.cmd->name, "cannot open " + kelodb_db_name() + " for writing");
        return KELODB_ERROR;
    }
    if (!kelo_lock_store_for_save(db_fd)) {
        plat.close(db_fd);
        kelodb_err(a.cmd->name, "cannot lock the store");
        return KELODB_ERROR;
    }
    int status = KELODB_ERROR;
    std::string out, backup;
    if (kelodb_read_store_locked(a.cmd->name, a.progress, &s)) {
        kelodb_plan_repair(s, &plan);
        if (kelodb_plan_empty(plan)) {
            std::vector<kelodb_fault> notes;
            int sound = kelodb_find_faults(s, &notes).empty();
            out = report(plan, s, 0) + (sound ? "nothing to repair\n" : "nothing that can be repaired\n");
            status = sound ? KELODB_YES : KELODB_NO;
        } else if (kelodb_backup_store(a.cmd->name, s, &backup) && kelodb_apply_repair(a.cmd->name, plan, db_fd)) {
            kelodb_store after;
            if (kelodb_read_store_locked(a.cmd->name, 0, &after)) {
                out = "backup: " + backup + "\n" + report(plan, after, 0);
                std::vector<kelodb_fault> notes;
                status = kelodb_find_faults(after, &notes).empty() ? KELODB_YES : KELODB_NO;
                out += status == KELODB_YES ? "sound\n" : "repaired what could be repaired\n";
            }
        }
    }
    kelo_unlock_store(db_fd);
    if (status != KELODB_ERROR) kelodb_out(out);
    return status;
}

} // namespace

extern const kelodb_command KELODB_REPAIR = {
    "repair",
    "make a damaged store sound where the damage allows",
    "Under the exclusive store lock, so that no client saves meanwhile:\n"
    "  1. copies the three store files into a new folder beside them,\n"
    "     KELO_UPLOAD_BACKUP_<time>; it is named so only once every copy is\n"
    "     whole, and without a whole backup nothing is changed;\n"
    "  2. writes a wrong header anew and cuts a partial record off the end of\n"
    "     the DB and names files, in place;\n"
    "  3. rebuilds the TOC from the DB file's valid records, one TOC record per\n"
    "     key: the one the old TOC named when it is valid, else the last record\n"
    "     with the key. The new TOC is written beside the old one and renamed\n"
    "     over it.\n"
    "Name records are never rewritten: a name position that names no valid\n"
    "name record cannot be repaired and is listed. Upload records that no TOC\n"
    "record names are left as they are (dangling: wasted space). A repair\n"
    "killed at any moment loses no pair that lookups found before.\n"
    "\n"
    "Exit status: 0 sound afterwards (or nothing to repair), 1 faults remain\n"
    "that cannot be repaired, 2 bad arguments, no store, or the repair could\n"
    "not be made (nothing changed when the backup failed).\n",
    options,
    nullptr,
    0,
    1,
    run,
};
