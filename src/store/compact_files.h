// The files a compaction writes beside the store and the order it puts them
// in place, shared by the compaction itself and by every call of the
// library, which finishes a compaction that was killed half-way.
//
// The protocol (kelodb compact, compact_commit.cpp):
//  1. Under the readers' lock the new names, TOC and DB files are written as
//     KELO_UPLOAD_NAMES.db.compact, KELO_UPLOAD_TOC.db.compact and
//     KELO_UPLOAD_DB.db.compacting, each created new, and flushed. No call
//     reads them; killed now, they are leftovers that the next compact or
//     repair removes.
//  2. Under the exclusive lock the saves made meanwhile are copied in and
//     flushed, and then
//  3. KELO_UPLOAD_DB.db.compacting is renamed KELO_UPLOAD_DB.db.compact: the
//     commit. From here on the new files are the store, and any call that
//     finds KELO_UPLOAD_DB.db.compact after taking the lock finishes the
//     steps below first, under the exclusive lock.
//  4. The names file is renamed over the old one, then the TOC file; then
//     the new DB file's bytes are written over the DB file in place and it
//     is cut to their length, so that the DB file, on which the store's lock
//     lies, keeps its identity: a call that waits on it reads the new store
//     once it has the lock, and Windows, which renames nothing over a file
//     that others hold open, never has to. Last, KELO_UPLOAD_DB.db.compact
//     is renamed back to KELO_UPLOAD_DB.db.compacting (a leftover for the
//     next compact or repair to remove): the commit is done. Each step may
//     be done again after a stop, so any call may finish what a killed one
//     began.
#ifndef KELO_COMPACT_FILES_H
#define KELO_COMPACT_FILES_H

#include "KELODesktopDB.h"

#include <cstdint>

// The new file of a store file (KELO_FILE_DB, _TOC, _NAMES) once committed:
// "KELO_UPLOAD_DB.db.compact" etc.; and the DB file's name before the commit.
const kelo_wide* kelo_compact_name(int file);
const kelo_wide* const KELO_COMPACT_DB_BUILDING = KELO_W("KELO_UPLOAD_DB.db.compacting");

// The full path of a name in the configuration directory into out
// (KELO_PATH_UNITS); 0 when it does not fit.
int kelo_compact_path(const kelo_wide* name, kelo_wide* out);

// 1 when a committed compaction waits to be put in place: one existence
// test, the only cost on a call's way when there is none.
int kelo_compaction_committed();

// Puts the new files of a committed compaction in place (step 4 above);
// what was done already is skipped or done again, so any number of calls
// may do it one after another. The caller holds the exclusive lock of the
// DB file at the path and has checked that it is still committed. Returns
// 1, or 0 when a step failed (the commit then stays, for the next call).
int kelo_compaction_put_in_place();

#endif
