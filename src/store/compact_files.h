// The files a compaction writes beside the store and the order it puts them
// in place, shared by the compaction itself and by every call of the
// library, which finishes a compaction that was killed half-way.
//
// The protocol (kelodb compact, compact_commit.cpp):
//  1. Under the readers' lock the new names, TOC and DB files are written as
//     KELO_UPLOAD_NAMES.db.compact, KELO_UPLOAD_TOC.db.compact and
//     KELO_UPLOAD_DB.db.compacting, each created new. No call reads them;
//     killed now, they are leftovers that the next compact or repair removes.
//  2. Under the exclusive lock (on the old DB file) the saves made meanwhile
//     are copied in, the three files flushed, and then
//  3. KELO_UPLOAD_DB.db.compacting is renamed KELO_UPLOAD_DB.db.compact: the
//     commit. From here on the new files are the store, and any call that
//     finds KELO_UPLOAD_DB.db.compact finishes the renames first.
//  4. The names file is renamed over the old one, then the TOC file, then
//     the DB file, the last step. Until the DB file is renamed every call
//     locks the old DB file, which the compaction holds; once it is, the
//     names and TOC files are already new, so a call that locks the new DB
//     file reads one generation. A call that waited on the old DB file finds
//     it moved after its lock and opens the path again.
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

// Puts the new files of a committed compaction in place, names, TOC, then
// DB; those already renamed are skipped, so any number of calls may do it
// one after another. The caller holds the exclusive lock of the DB file at
// the path and has checked that it is still committed. Returns 1, or 0 when
// a rename failed (the store is then as before the call: the commit stays).
int kelo_compaction_put_in_place();

#endif
