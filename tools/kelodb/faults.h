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

// At most this many faults of one file are listed; the rest are counted in
// one more line, so that a file of any length is checked in bounded memory.
const std::size_t KELODB_FAULTS_LISTED = 1000;

struct kelodb_faults {
    std::vector<kelodb_fault> listed; // file by file, in file order
    std::int64_t total;               // listed or not
    // Upload records that no TOC record names (left by a save cut short, or
    // copies of a key a repair did not keep): wasted space, not damage.
    std::vector<kelodb_fault> notes;
    std::int64_t notes_total;
};

// Reads the whole store and finds its faults; counts each file's invalid
// records in st. Returns 1, or 0 after reporting on stderr a file that could
// not be read.
int kelodb_find_faults(kelodb_store* st, kelodb_faults* out);

#endif
