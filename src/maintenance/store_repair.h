// What the kelodb tool's repair may do to a store, beside reading it as
// examine.h has it: hold the exclusive store lock, copy the store files into
// a backup folder, mend the DB and names files in place, and replace the TOC
// file in one step. What to mend is decided by store_check.h.
#ifndef KELO_STORE_REPAIR_H
#define KELO_STORE_REPAIR_H

#include "examine.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Takes the exclusive store lock, as a save does (saves, lookups and dumps
// wait), opens the three store files and calls work with them, its result
// into *work_result (when not null); then closes them and releases the lock.
// Returns ok when work was called; else, without calling it, KELO_MISSING
// with the DB file (there is none to lock and to rebuild the TOC from), the
// lock's failure, or KELO_CANNOT_OPEN with the file that could not be opened.
kelo_result kelo_repair_under_lock(int (*work)(kelo_examine_store* s, void* ctx), void* ctx, int* work_result);

// Inside work: copies every present store file, whole and as long as it was
// when opened, into the existing directory folder (a full path). Returns ok,
// or KELO_CANNOT_WRITE with the file that could not be copied in full.
kelo_result kelo_repair_copy_files(const kelo_examine_store* s, const kelo_wide* folder);

// Inside work: writes the 4-byte header at 0 when header is set, and cuts
// file (KELO_FILE_DB or KELO_FILE_NAMES) to cut_to bytes when it is 0 or
// more, in place: the file keeps its identity. Returns ok, or
// KELO_CANNOT_WRITE with the file.
kelo_result kelo_repair_mend_file(int file, int header, std::int64_t cut_to);

// Inside work: sets the name positions of the n upload records at pos to 0,
// in place, for records whose paths are lost.
kelo_result kelo_repair_clear_names(const std::int64_t* pos, std::size_t n);

// Inside work: replaces the TOC file by the n bytes given, written into a
// new file "KELO_UPLOAD_TOC.db.new" beside it (it fails when that name is
// taken) and renamed over it, so that a reader opens
// the old file or the new one, and every scan cache sees a new file. The
// store's own descriptor of the old TOC is closed first (Windows renames
// nothing over an open file). Returns ok, or KELO_CANNOT_WRITE with the TOC
// file, the old one in place.
kelo_result kelo_repair_replace_toc(kelo_examine_store* s, const unsigned char* bytes, std::size_t n);

// The full path of the new TOC file's name, where a killed repair leaves
// its file; empty when it does not fit.
std::basic_string<kelo_wide> kelo_repair_new_toc_path();

// Renames a file or folder of the configuration directory given by full
// paths (the backup folder to its final name). Returns 1, or 0.
int kelo_repair_rename(const kelo_wide* from, const kelo_wide* to);

#endif
