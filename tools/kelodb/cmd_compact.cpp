// kelodb compact and kelodb forget: the store written anew with only what
// is alive (and without the pairs forget chose), beside the old files, then
// put in place; clients go on meanwhile and wait only for the last step.
#include "backups.h"
#include "compact_run.h"
#include "faults.h"
#include "kelodb.h"
#include "output.h"
#include "repair.h"
#include "store_dir.h"

#include "maintenance/store_repair.h"

namespace {

// Only exactly 1 takes the singular, so zero reads "0 bytes".
std::string bytes_word(std::int64_t n)
{
    return kelodb_num(n) + (n == 1 ? " byte" : " bytes");
}

// Both word forms are passed in whole because the plural is not always a matter of adding an "s"
// at the end: "TOC record naming no upload record of its key" changes in the middle and at the
// end.
std::string count(std::int64_t n, const char* one, const char* many)
{
    return kelodb_num(n) + " " + (n == 1 ? one : many);
}

// What the compaction keeps and frees, in the report's lines.
std::string report(const kelo_compact_stats& st, int dry_run)
{
    std::string out;
    const char* verb = dry_run ? "would free: " : "freed: ";
    // A file can come out longer than it was, and the freed amount is then held at 0 instead of
    // going negative. Old 1000 and new 1200 give "0 bytes, length 1000 to 1200"; old 1000 and new
    // 400 give "600 bytes".
    for (int file = 0; file < KELO_STORE_FILES; file++)
        out += verb + kelodb_file_name(file) + " " +
               bytes_word(st.old_size[file] > st.new_size[file] ? st.old_size[file] - st.new_size[file] : 0) +
               ", length " + kelodb_num(st.old_size[file]) + " to " + kelodb_num(st.new_size[file]) + "\n";
    // The three lines that follow are printed even when their counts are all zero, so a report
    // shows that nothing of a kind was dropped. The lines about tails, lost TOC records, lost
    // paths and pairs saved meanwhile appear only when there is something to tell.
    std::string drop = dry_run ? "would drop: " : "dropped: ";
    out += drop + count(st.stale_uploads, "upload record no pair keeps", "upload records no pair keeps") + ", " +
           count(st.invalid_uploads, "invalid upload record", "invalid upload records") + "\n";
    out += drop + count(st.toc_invalid, "invalid TOC record", "invalid TOC records") + ", " +
           count(st.toc_duplicate, "second TOC record of a key", "second TOC records of a key") + ", " +
           count(st.toc_naming_nothing, "TOC record naming no upload record of its key",
                 "TOC records naming no upload record of their key") +
           "\n";
    out += drop + count(st.names_dropped, "name record no pair names", "name records no pair names") + "\n";
    // One sum for the three store files; the report does not say which file had the partial
    // record.
    std::int64_t tails = st.tail_bytes[0] + st.tail_bytes[1] + st.tail_bytes[2];
    if (tails) out += drop + bytes_word(tails) + " of partial records at the files' ends\n";
    // These pairs are counted as kept and not as dropped: their upload records survive and get a
    // TOC record in the new files.
    if (st.toc_added)
        out += "kept: " + count(st.toc_added, "pair whose TOC record was lost", "pairs whose TOC records were lost") +
               ", as repair keeps them\n";
    // Here the pair stays but its name positions do not, so a lookup can still find the pair
    // although its paths cannot be shown.
    if (st.paths_cleared)
        out += "kept: " + count(st.paths_cleared, "pair whose paths are lost", "pairs whose paths are lost") +
               ", without them; their next save stores them again\n";
    out += (dry_run ? "would keep: " : "kept: ") + count(st.pairs, "pair", "pairs") + "\n";
    if (st.caught_up)
        out += "copied in: " + count(st.caught_up, "pair saved meanwhile", "pairs saved meanwhile") + "\n";
    return out;
}

// The row of null pointers ends the table; new options go above it.
const kelodb_option compact_options[] = {
    {"--dry-run", nullptr, "say what would be freed, and change nothing"},
    {"--no-backup", nullptr, "keep no copy of the old files"},
    {nullptr, nullptr, nullptr},
};

// Runs a compaction with the forget set left empty, so no pair is left out by choice. The forget
// command fills that set and then calls the same kelodb_compact.
int run_compact(const kelodb_args& a)
{
    if (!kelodb_use_dir(a, -1)) return KELODB_ERROR;
    kelodb_compact_run r;
    r.a = &a;
    // Both options are bare switches, so only their presence counts. Note the opposite senses:
    // --dry-run turns its field on, --no-backup turns its field off.
    r.dry_run = a.values.count("--dry-run") > 0;
    r.backup = a.values.count("--no-backup") == 0;
    int status = kelodb_compact(&r);
    // Any other status is passed on as it is, and no report is printed, since the counts describe
    // a finished run.
    if (status != KELODB_YES) return status;
    // What the run itself put into r.out comes first, then the counts, then the verdict as the
    // last line.
    kelodb_out(r.out + report(r.c.stats, r.dry_run) + (r.dry_run ? "dry run: nothing changed\n" : "compacted\n"));
    return KELODB_YES;
}

} // namespace

// Makes the report in the unnamed namespace reachable from other files, so that forget prints the
// same lines as compact.
std::string kelodb_compact_report(const kelo_compact_stats& st, int dry_run)
{
    return report(st, dry_run);
}

extern const kelodb_command KELODB_COMPACT = {
    "compact",
    "write the store anew without what nothing uses",
    "Writes the three store files anew beside the old ones with only what a\n"
    "lookup or the dump can use: each pair's upload record (where the TOC is\n"
    "damaged, the one repair would keep), the name records those name, each\n"
    "once, and one TOC record per pair. Stale and invalid records, name records\n"
    "nothing names and partial records at the files' ends are dropped. Every\n"
    "pair keeps its values and paths; only positions change.\n"
    "\n"
    "Clients go on while the new files are written (under the readers' lock);\n"
    "they wait only while the pairs they saved meanwhile are copied in and the\n"
    "new files put in place (names and TOC renamed, the DB file rewritten in\n"
    "place, keeping the lock's file). Killed at any moment, the store stays whole:\n"
    "once the new files are complete, the next call of any client puts them in\n"
    "place; before, they are left over and the next compact or repair removes\n"
    "them. Unless --no-backup, the old files are kept in a new folder\n"
    "KELO_UPLOAD_BACKUP_<time> beside them, as repair keeps them. Stop clients\n"
    "of earlier library versions (whose kelodb has no compact) first: they do\n"
    "not finish a compaction.\n"
    "\n"
    "Exit status: 0 compacted (or the dry run's report), 2 bad arguments, no\n"
    "store, or the compaction could not be made (the old store is in place\n"
    "unless the message says that the next call finishes it).\n",
    compact_options,
    nullptr,
    0,
    1,
    run_compact,
};
