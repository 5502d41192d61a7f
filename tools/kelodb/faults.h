// Every fault kelodb check can find in a store that was read whole.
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

// The faults of s, file by file, in file order. Upload records that no TOC
// record names go to notes instead: harmless wasted space.
std::vector<kelodb_fault> kelodb_find_faults(const kelodb_store& s, std::vector<kelodb_fault>* notes);

#endif
