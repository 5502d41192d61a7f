// The one reader of a store file's records in order: every scan, plain or
// cached, and the tool's readers go through it, so that they all stop where
// the same rules say.
//
// It reads whole records from a start position in large sequential blocks,
// never past a bound taken when the scan began (a file that keeps growing
// cannot hold the call) nor beyond the last position a record may begin at.
// Where it stops, it says why in the caller's scan_report: a tail too short
// for a record, or a read that failed or came up short.
#ifndef KELO_RECORD_CURSOR_H
#define KELO_RECORD_CURSOR_H

#include "scan_report.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct record_cursor {
    int fd;
    std::size_t record_size;
    std::int64_t pos;        // where the next record begins
    std::int64_t bound;      // no byte at or past it is read
    std::int64_t last_start; // no record begins past it
    std::size_t block_bytes; // read at once, at most
    std::vector<unsigned char> block;
    std::size_t at;   // next record's offset in block
    std::size_t held; // whole-record bytes in block
    int cut_short;    // a read returned less than it asked for, or failed
    int in_order;     // reads go on from the descriptor's position
};

// No limit on where a record may begin beyond the bound.
const std::int64_t CURSOR_NO_LIMIT = INT64_MAX;

// Sets c to read records of record_size on fd from `from` up to bound.
void kelo_cursor_start(record_cursor* c, int fd, std::size_t record_size, std::int64_t from, std::int64_t bound,
                       std::int64_t last_start);

// For the tool's readers: as kelo_cursor_start, but reading on from the
// descriptor's position (set here to from) in ~64 KiB pieces, and a piece
// that comes up short yields none of its records.
void kelo_cursor_start_in_order(record_cursor* c, int fd, std::size_t record_size, std::int64_t from,
                                std::int64_t bound);

// The next whole record: 1 with *pos its position and *bytes its bytes
// (valid until the next call); 0 at the end, where the reason went to *rep
// (short_tail: the file ends inside a record, or a read ended short inside
// one or failed; read_failed: a read failed) and c->cut_short says whether
// a read, not the bound, ended it.
int kelo_cursor_next(record_cursor* c, std::int64_t* pos, const unsigned char** bytes, scan_report* rep);

// As kelo_cursor_next, for the whole records left in the block read last
// (reading the next one when none is): *records of them, one after another
// from *bytes.
int kelo_cursor_next_run(record_cursor* c, std::int64_t* pos, const unsigned char** bytes, std::size_t* records,
                         scan_report* rep);

#endif
