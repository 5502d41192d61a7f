// Where records lie in a store file, and when a record named by a position
// is one: the rules every reader and writer of the store shares.
//
// Records are appended one after another from DB_FIRST_RECORD, so they
// normally lie on the file's grid. A writer whose append came up short and
// who appended again after the stray bytes leaves records off the grid; a
// position names them all the same. The grid matters only to scans (which
// read record by record from the first) and to where an append goes.
#ifndef KELO_RECORD_PLACE_H
#define KELO_RECORD_PLACE_H

#include "records.h"

#include <cstddef>
#include <cstdint>

// 1 when a record of record_size starting at pos lies wholly inside a file
// of file_size bytes, after its header.
inline int kelo_record_within(std::int64_t pos, std::size_t record_size, std::int64_t file_size)
{
    return pos >= DB_FIRST_RECORD && pos <= file_size - static_cast<std::int64_t>(record_size);
}

// 1 when pos is where a scan from the first record would read one.
inline int kelo_record_on_grid(std::int64_t pos, std::size_t record_size)
{
    return pos >= DB_FIRST_RECORD && (pos - DB_FIRST_RECORD) % static_cast<std::int64_t>(record_size) == 0;
}

// The index a scan gives the record it reads at pos (on the grid), or the
// one pos lies in.
inline std::int64_t kelo_record_index(std::int64_t pos, std::size_t record_size)
{
    return (pos - DB_FIRST_RECORD) / static_cast<std::int64_t>(record_size);
}

// The position of the record with that index.
inline std::int64_t kelo_record_position(std::int64_t index, std::size_t record_size)
{
    return DB_FIRST_RECORD + index * static_cast<std::int64_t>(record_size);
}

// Whole records a scan of a file of file_size bytes reads, and the bytes
// after them.
inline std::int64_t kelo_whole_records(std::int64_t file_size, std::size_t record_size)
{
    return file_size <= DB_FIRST_RECORD ? 0 : kelo_record_index(file_size, record_size);
}
inline std::int64_t kelo_grid_tail(std::int64_t file_size, std::size_t record_size)
{
    return file_size <= DB_FIRST_RECORD ? 0 : (file_size - DB_FIRST_RECORD) % static_cast<std::int64_t>(record_size);
}

// Upload and name records are named by positions stored in other records
// (TOC records and upload records), so one off the grid may still be used;
// TOC records are only ever found by a scan.
inline int kelo_records_named_by_position(std::size_t record_size)
{
    return record_size != TOC_RECORD_SIZE;
}

// The DB and TOC files may lose whole all-zero records at their end before
// an append; the names file keeps them, since upload records may still name
// those positions and a new path written there would be shown for them.
inline int kelo_zero_tail_trimmed(std::size_t record_size)
{
    return record_size != NAME_RECORD_SIZE;
}

// 1 when bytes (n of them, read at start) hold the header word DB_MAGIC at
// offset 0 of the file; files whose first bytes are something else are not
// the store's to cut.
inline int kelo_header_is_ours(const unsigned char* first, std::int64_t n)
{
    return n >= DB_HEADER_SIZE && kelo_get_u32(first) == DB_MAGIC;
}

// The last position a record of record_size may begin at: positions are
// signed 32-bit, and no upload record may reach the lock byte.
inline std::int64_t kelo_position_limit(std::size_t record_size)
{
    return record_size == UPLOAD_RECORD_SIZE ? DB_LAST_UPLOAD_POSITION : DB_MAX_POSITION;
}

// How many more records may follow the whole records of a file of
// file_size bytes.
inline std::int64_t kelo_records_left(std::int64_t file_size, std::size_t record_size)
{
    std::int64_t next = kelo_record_position(kelo_whole_records(file_size, record_size), record_size);
    std::int64_t limit = kelo_position_limit(record_size);
    return next > limit ? 0 : (limit - next) / static_cast<std::int64_t>(record_size) + 1;
}

#endif
