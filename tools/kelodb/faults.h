// Every fault kelodb check can find in a store, found while its records
// stream past.
#ifndef KELODB_FAULTS_H
#define KELODB_FAULTS_H

#include "store_read.h"

#include <cstdint>
#include <string>
#include <vector>

struct kelodb_fault {
    const char* kind;    // a fixed word, for --json readers
    std::string file;    // the file the fault lies in
    std::int64_t index;  // the record's index, or -1 for the whole file
    std::int64_t ofs;    // the record's position, or -1
    std::string message; // one line, without line end
};

struct kelodb_faults {
    std::vector<kelodb_fault> listed; // file by file, in file order
    std::int64_t total;               // listed or not
    // What no repair brings back: dangling upload records, invalid records
    // inside a file, upload records whose paths are lost.
    std::vector<kelodb_fault> notes;
    std::int64_t notes_total;
};

struct kelo_finding;
struct kelo_repair_plan;

// A finding of the store's check or repair plan in words.
kelodb_fault kelodb_word(const kelodb_store* st, const kelo_finding& x);
// A progress step of the store's reading (ctx: the kelodb_store).
void kelodb_progress_of(void* ctx, int file, std::int64_t bytes);

// Has the store find its faults and words them; counts each file's invalid
// records in st. Returns 1, or 0 after reporting on stderr a file that could
// not be read.
int kelodb_find_faults(kelodb_store* st, kelodb_faults* out);

// The same of the store as the repair plan would leave it, changing
// nothing: what a check after the repair would find.
int kelodb_find_faults_after(kelodb_store* st, const kelo_repair_plan& plan, kelodb_faults* out);

#endif
