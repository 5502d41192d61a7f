// One store file as a reader opened it: shared by the store's openers and
// the tool's readers.
#ifndef KELO_EXAMINE_FILE_H
#define KELO_EXAMINE_FILE_H

#include "records.h"

#include <cstdint>

struct kelo_examine_file {
    int present;                          // 1 when the file exists (and was opened)
    std::int64_t size;                    // its length when opened; no read goes past it
    unsigned char header[DB_HEADER_SIZE]; // its first bytes, zeros where it is shorter
    int fd;                               // for the readers of examine.h only
};

#endif
