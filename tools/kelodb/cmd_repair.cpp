// kelodb repair: makes a damaged store sound where the damage allows, under
// the exclusive store lock, after a backup, and says what it changed.
#include "backups.h"
#include "faults.h"
#include "kelodb.h"
#include "output.h"
#include "repair.h"
#include "store_dir.h"

#include "maintenance/examine.h"
#include "maintenance/store_repair.h"

namespace {

const kelodb_option options[] = {
    {"--dry-run", nullptr, "say what would change, and change nothing"},
    {nullptr, nullptr, nullptr},
};

std::string no_db()
{
    return "cannot repair without " + kelodb_file_name(KELO_FILE_DB) + ": the TOC is rebuilt from it";
}

struct repair_run {
    const kelodb_args* a;
    kelo_examine_store* s; // the files open under the exclusive lock
    int dry_run;
    int changed; // 1 once the store was repaired (a dry run: would be)
    std::string out;
};

// What a check finds after the repair, in words: faults no repair can mend,
// and notes, dangling records counted; then the verdict. Returns the exit
// status.
int words_left(const kelodb_faults& faults, repair_run* r)
{
    for (const kelodb_fault& f : faults.listed) r->out += "cannot repair: " + f.message + "\n";
    std::int64_t dangling = 0;
    for (const kelodb_fault& f : faults.notes) {
        if (std::string(f.kind) == "dangling_record")
            dangling++;
        else
            r->out += "note: " + f.message + "\n";
    }
    if (dangling)
        r->out += "note: " + std::to_string(dangling) +
                  (dangling == 1 ? " dangling upload record" : " dangling upload records") +
                  " (wasted space, harmless)\n";
    const char* verdict[2][2] = {{"nothing to repair", "nothing that can be repaired"},
                                 {"sound", "repaired what could be repaired"}};
    const char* dry_verdict[2] = {"would be sound", "would repair what could be repaired"};
    int left = faults.total != 0;
    r->out += std::string(r->dry_run && r->changed ? dry_verdict[left] : verdict[r->changed][left]) + "\n";
    return left ? KELODB_NO : KELODB_YES;
}

// Works out the plan, and unless it is a dry run carries it out after the
// backup. The report of what is left comes from a check afterwards.
int plan_and_repair(kelodb_store* st, void* ctx)
{
    repair_run& r = *static_cast<repair_run*>(ctx);
    const char* cmd = r.a->cmd->name;
    // A dry run refuses what the repair refuses: the DB file holds the lock.
    if (r.dry_run && !st->file[KELO_FILE_DB].present) {
        kelodb_err(cmd, no_db());
        return KELODB_ERROR;
    }
    kelodb_repair_plan plan;
    if (!kelodb_plan_repair(st, &plan)) return KELODB_ERROR;
    // A dry run's verdict: the check of the store as this plan leaves it.
    kelodb_faults after;
    if (r.dry_run && !kelodb_find_faults_after(st, plan.plan, &after)) return KELODB_ERROR;
    kelodb_reading_done(st);
    for (const std::string& line : plan.actions) r.out += (r.dry_run ? "would repair: " : "repaired: ") + line + "\n";
    // What killed repairs left: no reader ever opens it, and under the
    // exclusive lock no repair is making it now.
    for (const std::string& left : kelodb_leftovers(r.a->dir)) {
        if (r.dry_run) {
            r.out += "would remove: " + kelo_shown_path(left) + ", left by a repair that was killed\n";
        } else if (kelodb_remove_leftover(r.a->dir, left)) {
            r.out += "removed: " + kelo_shown_path(left) + ", left by a repair that was killed\n";
        } else {
            kelodb_err(cmd, "cannot remove " + kelo_shown_path(left) + ", left by a repair that was killed");
            return KELODB_ERROR;
        }
    }
    if (r.dry_run) {
        r.changed = !kelodb_plan_empty(plan);
        std::string would = r.out;
        int status = words_left(after, &r);
        if (!would.empty()) r.out += "dry run: nothing changed\n";
        return status;
    }
    if (kelodb_plan_empty(plan)) return KELODB_YES;
    std::string backup;
    if (!kelodb_backup_store(cmd, r.a->dir, st, &backup)) return KELODB_ERROR;
    if (!kelodb_apply_repair(cmd, plan, r.s)) {
        // Part of the plan may have been carried out: the user needs the copy.
        kelodb_err(cmd, "the store files as they were before the repair are in " + backup);
        return KELODB_ERROR;
    }
    r.out = "backup: " + backup + "\n" + r.out;
    r.changed = 1;
    return KELODB_YES;
}

int under_lock(kelo_examine_store* s, void* ctx)
{
    repair_run& r = *static_cast<repair_run*>(ctx);
    r.s = s;
    return kelodb_on_store(r.a->cmd->name, s, r.a->progress, plan_and_repair, ctx);
}

// What a check finds now: faults no repair can mend, and dangling records.
int left_over(kelodb_store* st, void* ctx)
{
    repair_run& r = *static_cast<repair_run*>(ctx);
    kelodb_faults faults;
    if (!kelodb_find_faults(st, &faults)) return KELODB_ERROR;
    kelodb_reading_done(st);
    return words_left(faults, &r);
}

int run(const kelodb_args& a)
{
    if (!kelodb_use_dir(a, -1)) return KELODB_ERROR;
    repair_run r = {&a, nullptr, a.values.count("--dry-run") > 0, 0, std::string()};
    if (r.dry_run) {
        int status = kelodb_with_store(a.cmd->name, a.progress, plan_and_repair, &r);
        if (status == KELODB_ERROR) return status;
        kelodb_out(r.out);
        return status;
    }
    int status = KELODB_ERROR;
    kelo_result locked = kelo_repair_under_lock(under_lock, &r, &status);
    if (locked.code == KELO_MISSING) {
        kelodb_err(a.cmd->name, no_db());
        return KELODB_ERROR;
    }
    if (locked.code == KELO_BUSY || locked.code == KELO_CANNOT_LOCK) {
        kelodb_cannot_lock(a.cmd->name, locked);
        return KELODB_ERROR;
    }
    if (!kelo_is_ok(locked)) {
        kelodb_err(a.cmd->name, kelodb_cannot_open(locked.file));
        return KELODB_ERROR;
    }
    if (status != KELODB_YES) return status;
    status = kelodb_with_store(a.cmd->name, 0, left_over, &r);
    if (status == KELODB_ERROR) return status;
    kelodb_out(r.out);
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
    "  2. writes a wrong header anew, sets to 0 the name positions of upload\n"
    "     records whose name records do not give their key (their pair's next\n"
    "     save stores the paths again), and cuts the bytes after the last\n"
    "     record to keep off the end of the DB and names files, in place;\n"
    "  3. rebuilds the TOC from the DB file's valid records, one TOC record per\n"
    "     key: the one the old TOC named when it is valid, else the last record\n"
    "     with the key. The new TOC is written beside the old one, flushed to\n"
    "     the disk and renamed over it.\n"
    "It removes what killed repairs left (a .partial backup folder, the new\n"
    "TOC file). Name records are never rewritten. Upload records that no TOC\n"
    "record names are left as they are (dangling: wasted space). A repair\n"
    "killed at any moment loses no pair that lookups found before. --dry-run\n"
    "works out the same changes, checks the store as they would leave it, and\n"
    "says what repair would change, what would remain and the verdict, and\n"
    "exits as repair would; it changes nothing.\n"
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
