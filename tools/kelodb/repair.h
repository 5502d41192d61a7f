// What kelodb repair changes in a store, worked out from the store as read
// under the exclusive lock, and carried out through the store's repair
// interface.
#ifndef KELODB_REPAIR_H
#define KELODB_REPAIR_H

#include "store_read.h"

#include "maintenance/store_check.h"

#include <string>
#include <vector>

struct kelodb_repair_plan {
    kelo_repair_plan plan;            // as the store worked it out
    std::vector<std::string> actions; // one line per change, for the report
};

// Has the store work out the repair of st and words it; nothing is changed.
// Returns 1, or 0 after reporting a read that failed.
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
