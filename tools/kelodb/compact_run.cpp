/*
 * Runs a compaction as a chain of steps, each started only when the one before returned
 * KELODB_YES. One kelodb_compact_run travels through them as the ctx pointer and carries the new
 * files, the backup's name and the report lines from step to step. A real run goes through
 * remove_leftovers, build and commit; a dry run calls build alone and creates nothing to clean up.
 * The lock is given up between the steps, so commit must allow for a store that changed after
 * build read it. A step that fails before the files are in place removes the new files, except
 * where they are needed to finish the commit or are already gone.
 */
#include "compact_run.h"

#include "backups.h"
#include "faults.h"
#include "os.h"
#include "output.h"
#include "repair.h"
#include "store_dir.h"
#include "store_read.h"

#include "platform/platform.h"
#include "maintenance/store_repair.h"

namespace {

// Under the exclusive lock: what killed compactions and repairs left.
int remove_leftovers(kelo_examine_store*, void* ctx)
{
    kelodb_compact_run& r = *static_cast<kelodb_compact_run*>(ctx);
    // Has to come before build: the new files of this run are found by fixed names too, and a
    // later sweep could not tell them from old ones. The first file that cannot be removed ends
    // the run.
    for (const std::string& left : kelodb_leftovers(r.a->dir)) {
        if (!kelodb_remove_leftover(r.a->dir, left)) {
            kelodb_err(r.a->cmd->name, "cannot remove " + left + ", left by a run that was killed");
            return KELODB_ERROR;
        }
        r.out += "removed: " + left + ", left by a run that was killed\n";
    }
    return KELODB_YES;
}

// Removes the new files this run made, before their commit.
void remove_own(kelodb_compact_run* r)
{
    // The files are closed before they are removed, since some platforms refuse to delete a file
    // that is still open.
    kelo_compact_close(&r->c);
    for (const kelodb_wstr& name : kelo_compact_leftover_names())
        kelodb_remove_new_file(r->a->dir, kelodb_to_utf8(name.c_str()));
}

// Writes the new files, or only counts in a dry run, while the store is open for reading. The old
// files are not touched, so each failure here can say that nothing changed.
int build(kelodb_store* st, void* ctx)
{
    kelodb_compact_run& r = *static_cast<kelodb_compact_run*>(ctx);
    const char* cmd = r.a->cmd->name;
    if (!st->file[KELO_FILE_DB].present) {
        kelodb_err(cmd, "cannot compact without " + kelodb_file_name(KELO_FILE_DB));
        return KELODB_ERROR;
    }
    kelo_result b = kelo_compact_build(st->s, r.forget, kelodb_progress_of, st, &r.c);
    if (!kelo_is_ok(b)) {
        // The failed write's reason, asked before anything else can fail.
        std::string why = b.code == KELO_CANNOT_READ ? std::string() : kelodb_last_system_words();
        kelodb_reading_done(st);
        // A dry run made no files, and any found under those names would belong to another run.
        if (!r.dry_run) remove_own(&r);
        kelodb_err(cmd, (b.code == KELO_CANNOT_READ ? "cannot read " : "cannot write the new ") +
                            kelodb_file_name(b.file) + why + "; nothing changed");
        return KELODB_ERROR;
    }
    kelodb_reading_done(st);
    if (r.dry_run || !r.backup) return KELODB_YES;
    // Copied while the store is still open under the lock that build runs in. If the copy fails,
    // the new files go as well, so no compaction is committed without the backup that was asked
    // for.
    if (!kelodb_backup_store(cmd, r.a->dir, st, &r.backup_name)) {
        remove_own(&r);
        return KELODB_ERROR;
    }
    return KELODB_YES;
}

// The order of the tests matters. KELO_BUSY comes first because it is the one case where the new
// files stay and the old store is not promised to be in place. KELO_FILE_STORE is no single file
// and must be caught before the lines that name one. why appears only in the last message.
std::string commit_failure(kelo_result c, const std::string& why)
{
    if (c.code == KELO_BUSY)
        return "cannot put the new files in place: another program holds a store file; the next call of a "
               "client finishes it";
    if (c.file == KELO_FILE_STORE)
        return "the new files were removed meanwhile (by a repair or another compaction); the old store is in place";
    if (c.code == KELO_CANNOT_READ) return "cannot read " + kelodb_file_name(c.file) + "; the old store is in place";
    if (c.file == KELO_FILE_NAMES)
        return "cannot rename the new " + kelodb_file_name(c.file) +
               " over the old one: another program holds it; the old store is in place";
    return "cannot write the new " + kelodb_file_name(c.file) + why + "; the old store is in place";
}

int commit(kelo_examine_store* s, void* ctx)
{
    kelodb_compact_run& r = *static_cast<kelodb_compact_run*>(ctx);
    const char* cmd = r.a->cmd->name;
    // The backup was copied before the lock was given up, so it may lack pairs saved since then.
    // It is refreshed before the commit, while the old files are still there to copy from.
    if (!r.backup_name.empty()) {
        kelodb_wstr dir;
        // A directory name that cannot be converted is turned into a write failure, so the check
        // below handles both cases.
        kelo_result b = kelodb_to_wide(r.a->dir, &dir) ? kelo_ok() : kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_DIR);
        kelodb_wstr folder;
        if (kelo_is_ok(b) && kelodb_to_wide(r.backup_name, &folder))
            b = kelo_compact_refresh_backup(s, (dir + plat.separator + folder).c_str());
        if (!kelo_is_ok(b)) {
            remove_own(&r);
            kelodb_err(cmd, "cannot bring the backup " + r.backup_name + " up to date; nothing changed");
            return KELODB_ERROR;
        }
    }
    kelo_result c = kelo_compact_commit(s, &r.c);
    // Fetched at once, because the cleanup below makes system calls that could replace the last
    // error.
    std::string why = c.code == KELO_CANNOT_WRITE ? kelodb_last_system_words() : std::string();
    if (kelo_is_ok(c)) {
        // The commit, renamed back once done: still under the lock, no
        // compaction is building under that name now.
        kelodb_remove_new_file(r.a->dir, "KELO_UPLOAD_DB.db.compacting");
        return KELODB_YES;
    }
    // After KELO_BUSY the new files must stay, since a client's next call finishes the job with
    // them. After KELO_FILE_STORE they are gone already. In both cases only the close below is
    // needed.
    if (c.code != KELO_BUSY && c.file != KELO_FILE_STORE) remove_own(&r);
    kelo_compact_close(&r.c);
    kelodb_err(cmd, commit_failure(c, why));
    return KELODB_ERROR;
}

// Runs work under the exclusive lock; returns its status, or KELODB_ERROR
// after saying why the lock could not be had.
int exclusive(kelodb_compact_run* r, int (*work)(kelo_examine_store* s, void* ctx))
{
    // Two results come back: locked tells whether the lock was had and the files opened, status
    // what work returned. The starting value keeps a run in which work was never called from
    // passing for success.
    int status = KELODB_ERROR;
    kelo_result locked = kelo_repair_under_lock(work, r, &status);
    const char* cmd = r->a->cmd->name;
    if (locked.code == KELO_MISSING) {
        kelodb_err(cmd, "cannot compact without " + kelodb_file_name(KELO_FILE_DB));
        return KELODB_ERROR;
    }
    if (locked.code == KELO_BUSY || locked.code == KELO_CANNOT_LOCK) {
        kelodb_cannot_lock(cmd, locked);
        return KELODB_ERROR;
    }
    if (!kelo_is_ok(locked)) {
        kelodb_err(cmd, "cannot open " + kelodb_file_name(locked.file));
        return KELODB_ERROR;
    }
    return status;
}

} // namespace

int kelodb_compact(kelodb_compact_run* r)
{
    // Done before any step, because the cleanup paths close r->c and look at its files.
    kelo_compact_init(&r->c, r->dry_run);
    const char* cmd = r->a->cmd->name;
    if (r->dry_run) return kelodb_with_store(cmd, r->a->progress, build, r);
    kelodb_create_private();
    int status = exclusive(r, remove_leftovers);
    if (status != KELODB_YES) return status;
    status = kelodb_with_store(cmd, r->a->progress, build, r);
    if (status != KELODB_YES) return status;
    status = exclusive(r, commit);
    // commit closes r->c on each of its own failures, so a file still open here means that commit
    // never ran and could not clean up.
    if (status != KELODB_YES) {
        // The lock was never had: the new files go.
        if (r->c.out[0].fd >= 0) remove_own(r);
        return status;
    }
    // The backup line goes in front of the "removed:" lines, although those were collected
    // earlier.
    if (!r->backup_name.empty()) r->out = "backup: " + r->backup_name + "\n" + r->out;
    return KELODB_YES;
}
