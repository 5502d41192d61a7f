// What kelodb repair changes in a store, worked out from the store as read
// under the exclusive lock, and carried out through the store's repair
// interface.
#ifndef KELODB_REPAIR_H
#define KELODB_REPAIR_H

#include "store_read.h"

#include <string>
#include <vector>

// Changes to the DB or names file, made in place so that the file keeps its
// identity (the store lock lives on the DB file).
struct kelodb_file_fix {
    int header;          // 1: write the 4-byte header at 0
    std::int64_t cut_to; // cut the file to this length, or -1
};

struct kelodb_repair_plan {
    kelodb_file_fix db, names;
    int write_toc;                        // 1: replace the TOC file by toc_bytes
    std::vector<unsigned char> toc_bytes; // the new TOC file, header included
    std::vector<std::string> actions;     // one line per change, for the report
};

// Reads the DB and TOC files of st and works out their repair; nothing is
// changed. The new TOC holds one record per key of the DB file's valid
// records: the one the old TOC named when that record is valid, else the
// last one with the key. Returns 1, or 0 after reporting a read that failed.
int kelodb_plan_repair(kelodb_store* st, kelodb_repair_plan* p);

// 1 when the plan changes nothing.
int kelodb_plan_empty(const kelodb_repair_plan& p);

// Inside the exclusive lock: copies the store files into a new folder of dir
// (the directory as given, UTF-8), first under a ".partial" name that is
// renamed once every copy is whole. Returns 1 with the folder's name, or 0
// after removing what it made and saying why.
int kelodb_backup_store(const char* cmd, const std::string& dir, const kelodb_store* st, std::string* folder);

// Inside the exclusive lock: carries out the plan on the store files s holds
// open (the TOC's descriptor is closed for its replacement). Returns 1, or 0
// after saying what failed.
int kelodb_apply_repair(const char* cmd, const kelodb_repair_plan& p, kelo_examine_store* s);

#endif
