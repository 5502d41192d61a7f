// What the kelodb tool's compact and forget do to a store: write it anew
// with only what is alive, beside the old files, and put the new files in
// place (the protocol is in compact_files.h). The build runs under the
// readers' lock, so that clients go on meanwhile; the exclusive lock is held
// only to copy in what they saved since and to rename.
#ifndef KELO_COMPACT_H
#define KELO_COMPACT_H

#include "examine.h"
#include "store_check.h"

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// What a compaction keeps and drops.
struct kelo_compact_stats {
    std::int64_t old_size[KELO_STORE_FILES]; // 0 for a missing file
    std::int64_t new_size[KELO_STORE_FILES];
    std::int64_t pairs;           // pairs kept
    std::int64_t forgotten;       // pairs dropped as asked
    std::int64_t stale_uploads;   // valid upload records on the grid that no pair keeps
    std::int64_t invalid_uploads; // invalid upload records
    std::int64_t toc_invalid, toc_duplicate, toc_naming_nothing;
    std::int64_t toc_added;                    // pairs whose TOC record was lost, kept by repair's rule
    std::int64_t names_dropped;                // name records (valid or not) that nothing kept names
    std::int64_t paths_cleared;                // pairs whose paths were lost: kept without them
    std::int64_t tail_bytes[KELO_STORE_FILES]; // bytes after the last whole record
    std::int64_t caught_up;                    // records copied in under the exclusive lock
};

// One pair as the build found it, for the catch-up.
struct kelo_compact_pair {
    std::int64_t old_ofs; // its upload record in the old DB file
    unsigned char old_rec[UPLOAD_RECORD_SIZE];
    std::int64_t new_ofs; // in the new one, or -1: forgotten
};

// A new file being written: through a buffer, at its end.
struct kelo_compact_out {
    int fd;
    std::int64_t end;               // bytes written, buffer included
    std::vector<unsigned char> buf; // not yet written
};

// A compaction in progress. Its new files are open from kelo_compact_build
// until kelo_compact_commit or kelo_compact_close.
struct kelo_compaction {
    int dry_run;
    kelo_compact_out out[KELO_STORE_FILES];
    std::unordered_map<std::string, kelo_compact_pair> pairs; // by key
    std::unordered_map<std::int64_t, std::int32_t> names;     // old name position -> new
    kelo_compact_stats stats;
    std::vector<unsigned char> name_bytes; // a name record read, reused
};

// Sets c up, no file open.
void kelo_compact_init(kelo_compaction* c, int dry_run);

// Under the readers' lock: works out what is alive as repair's plan has it
// (each pair's upload record, the name records it names) and, unless a dry
// run, writes the new files, created new (a file of their names is refused:
// the caller removes leftovers first). The pairs whose keys are in forget
// are left out. Returns ok; KELO_CANNOT_READ with the store file that could
// not be read; KELO_CANNOT_WRITE with the file whose new file failed;
// KELO_FULL with the names file when it would not fit (it cannot: it only
// shrinks).
kelo_result kelo_compact_build(const kelo_examine_store* s, const std::set<std::string>& forget,
                               kelo_progress_step step, void* ctx, kelo_compaction* c);

// Under the exclusive lock, with the store files s holds open (closed here
// before the renames): copies in every pair saved since the build (a
// forgotten pair saved again is kept), flushes the new files, commits and
// puts them in place. Returns ok once the new store is in place; else the
// failed step's file: KELO_CANNOT_READ (old store), KELO_CANNOT_WRITE (new
// file; nothing committed: the old store untouched), KELO_BUSY (a rename
// refused after the commit: the next call finishes it).
kelo_result kelo_compact_commit(kelo_examine_store* s, kelo_compaction* c);

// Closes what is still open of the new files (after a failure or a dry run).
void kelo_compact_close(kelo_compaction* c);

// Under the exclusive lock: brings the backup in folder (a full path),
// copied under the readers' lock, up to the store files s holds now.
// Returns ok, or KELO_CANNOT_WRITE with the file whose copy failed.
kelo_result kelo_compact_refresh_backup(const kelo_examine_store* s, const kelo_wide* folder);

// The new files' names in the directory, as a killed compaction leaves
// them before its commit: what the next compact or repair removes.
std::vector<std::basic_string<kelo_wide>> kelo_compact_leftover_names();

// The steps the build and the catch-up share (compact_build.cpp).
// Writes out what waits in a new file's buffer. Returns 1, or 0.
int kelo_compact_flush(kelo_compaction* c, int file);
// Appends n bytes to a new file; returns their position, or -1.
std::int64_t kelo_compact_append(kelo_compaction* c, int file, const unsigned char* bytes, std::size_t n);
// Writes one pair's upload record (bytes as read from the old DB file) into
// the new DB file, with the name records it names (none when clear; names,
// when not null, holds both as kelo_record_paths_into read them whole) and,
// appended, its TOC record; or over the record at at when at >= 0. Its
// position into *new_ofs. Returns 1, or 0 when a read or write failed.
int kelo_compact_put_pair(const kelo_examine_store* s, kelo_compaction* c, const unsigned char* bytes, int clear,
                          const unsigned char* names, std::int64_t at, std::int64_t* new_ofs);

#endif
