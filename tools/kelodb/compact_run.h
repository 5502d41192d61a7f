// One compaction as kelodb compact and kelodb forget run it: leftovers of
// killed runs removed under the exclusive lock, the new files written (and
// the backup copied) under the readers' lock, then the pairs saved meanwhile
// copied in and the files put in place under the exclusive lock.
#ifndef KELODB_COMPACT_RUN_H
#define KELODB_COMPACT_RUN_H

#include "kelodb.h"

#include "maintenance/compact.h"

#include <set>
#include <string>

struct kelodb_compact_run {
    const kelodb_args* a;
    int dry_run;
    int backup;                   // 1: keep a copy of the old files
    std::set<std::string> forget; // keys of the pairs to leave out
    kelo_compaction c;
    std::string backup_name; // the backup folder, once made
    std::string out;         // lines for the report, before the counts
};

// Runs it. Returns KELODB_YES when done (or the dry run's counts are in
// r->c.stats), else KELODB_ERROR after saying why.
int kelodb_compact(kelodb_compact_run* r);

// The counts of a compaction as the report's lines.
std::string kelodb_compact_report(const kelo_compact_stats& st, int dry_run);

#endif
