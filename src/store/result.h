// What a store operation came to, and the file it concerns: one small value
// that every layer of the store returns and its callers read, so that no
// outcome has to be looked up afterwards.
#ifndef KELO_RESULT_H
#define KELO_RESULT_H

// The files of a configuration directory.
enum {
    KELO_FILE_NONE = -1, // the result concerns no file
    KELO_FILE_DB = 0,
    KELO_FILE_TOC = 1,
    KELO_FILE_NAMES = 2,
    KELO_FILE_LOG = 3,
    KELO_FILE_DUMP = 4,
    KELO_FILE_DIR = 5,   // the configuration directory itself
    KELO_FILE_STORE = 6, // the three store files together
};
// The store files are the first three: KELO_FILE_DB, _TOC and _NAMES.
const int KELO_STORE_FILES = 3;

enum kelo_code {
    KELO_OK = 0,
    KELO_MISSING,      // not there: a file, the directory, the pair's record
    KELO_BUSY,         // the store lock was refused: held too long elsewhere, or the system said no
    KELO_CANNOT_LOCK,  // the DB file could not be opened to take the store lock on
    KELO_CANNOT_OPEN,  // the file could not be opened
    KELO_CANNOT_READ,  // the file could not be sized, sought or read as far as needed
    KELO_CANNOT_WRITE, // a write, cut or close failed: what was written may be lost
    KELO_DAMAGED,      // a record the operation relies on is not what it should be
    KELO_FULL,         // no record may begin at the file's end
    KELO_TOO_LONG,     // a path, or one derived from it, does not fit
    KELO_EMPTY_PATH,   // a path is null or empty
    KELO_NO_KEY,       // no record key could be computed
    KELO_OTHER_PAIR,   // the key's record belongs to another pair
};

struct kelo_result {
    kelo_code code;
    int file; // KELO_FILE_*
};

inline kelo_result kelo_ok()
{
    return {KELO_OK, KELO_FILE_NONE};
}

inline kelo_result kelo_fail(kelo_code code, int file)
{
    return {code, file};
}

inline int kelo_is_ok(kelo_result r)
{
    return r.code == KELO_OK;
}

#endif
