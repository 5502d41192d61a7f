// Reads the three store files whole, without changing anything, into
// decoded records for check and stats. Records are decoded with the store's
// own decoders; nothing here knows a field offset.
#ifndef KELODB_STORE_READ_H
#define KELODB_STORE_READ_H

#include "text.h"

#include "store/records.h"

#include <cstdint>
#include <string>
#include <vector>

struct kelodb_file {
    std::string name; // the file name, UTF-8
    std::size_t record_size;
    int present;
    std::int64_t size;
    unsigned char header[DB_HEADER_SIZE];
    std::int64_t records; // whole records after the header
    std::int64_t invalid; // of those, the invalid ones
    std::int64_t tail;    // bytes after the last whole record
};

struct kelodb_db_rec {
    std::int64_t pos;
    int valid;
    upload_record rec;
};

struct kelodb_toc_rec {
    std::int64_t pos;
    int valid;
    toc_record rec;
};

// A name record's path in the encoding it was written in: UTF-16 units for
// is_remote 0, bytes otherwise.
struct kelodb_name_rec {
    std::int64_t pos;
    int valid;
    std::int32_t is_remote;
    kelodb_wstr units;
    std::string bytes;
};

struct kelodb_store {
    kelodb_file db, toc, names;
    std::vector<kelodb_db_rec> db_recs;
    std::vector<kelodb_toc_rec> toc_recs;
    std::vector<kelodb_name_rec> name_recs;
};

// Reads the configured store under the readers' lock (missing files read as
// absent). Shows progress for a large store on a terminal when progress is
// set. Returns 1, or 0 after reporting a file that exists but cannot be read.
int kelodb_read_store(const char* cmd, int progress, kelodb_store* s);
// The same for a caller that already holds the store lock.
int kelodb_read_store_locked(const char* cmd, int progress, kelodb_store* s);

// The record of f that starts at pos, as an index into its records, or -1
// when no whole record starts there.
std::int64_t kelodb_record_at(const kelodb_file& f, std::int64_t pos);

// A name record's path as the local path (wide) and as the remote path
// (bytes), whichever encoding it was written in. Return 1, or 0 when it
// cannot be read that way.
int kelodb_name_as_local(const kelodb_name_rec& n, kelodb_wstr* out);
std::string kelodb_name_as_remote(const kelodb_name_rec& n);

#endif
