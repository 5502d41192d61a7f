/*
 * Converts between byte positions, record indexes and file sizes for files of fixed-size records
 * behind a short header. It is pure arithmetic on the caller's numbers: no file is read and no
 * state is kept, so a result holds only as long as the size passed in.
 */
#include "record_place.h"

int kelo_record_within(std::int64_t pos, std::size_t record_size, std::int64_t file_size)
{
    // The record size is taken from the file size, not added to pos, so a huge pos cannot
    // overflow; a file shorter than one record gives a negative bound and fails.
    return pos >= DB_FIRST_RECORD && pos <= file_size - static_cast<std::int64_t>(record_size);
}

int kelo_record_on_grid(std::int64_t pos, std::size_t record_size)
{
    return pos >= DB_FIRST_RECORD && (pos - DB_FIRST_RECORD) % static_cast<std::int64_t>(record_size) == 0;
}

std::int64_t kelo_record_index(std::int64_t pos, std::size_t record_size)
{
    return (pos - DB_FIRST_RECORD) / static_cast<std::int64_t>(record_size);
}

std::int64_t kelo_record_position(std::int64_t index, std::size_t record_size)
{
    return DB_FIRST_RECORD + index * static_cast<std::int64_t>(record_size);
}

std::int64_t kelo_whole_records(std::int64_t file_size, std::size_t record_size)
{
    return file_size <= DB_FIRST_RECORD ? 0 : kelo_record_index(file_size, record_size);
}

std::int64_t kelo_grid_tail(std::int64_t file_size, std::size_t record_size)
{
    return file_size <= DB_FIRST_RECORD ? 0 : (file_size - DB_FIRST_RECORD) % static_cast<std::int64_t>(record_size);
}

int kelo_records_named_by_position(std::size_t record_size)
{
    return record_size != TOC_RECORD_SIZE;
}

int kelo_zero_tail_trimmed(std::size_t record_size)
{
    return record_size != NAME_RECORD_SIZE;
}

int kelo_header_is_ours(const unsigned char* first, std::int64_t n)
{
    return n >= DB_HEADER_SIZE && kelo_get_u32(first) == DB_MAGIC;
}

std::int64_t kelo_position_limit(std::size_t record_size)
{
    return record_size == UPLOAD_RECORD_SIZE ? DB_LAST_UPLOAD_POSITION : DB_MAX_POSITION;
}

std::int64_t kelo_records_left(std::int64_t file_size, std::size_t record_size)
{
    // Counts from the last whole record, ignoring a partial tail: 300 bytes of 128-byte records
    // give index 2, so next is 260.
    std::int64_t next = kelo_record_position(kelo_whole_records(file_size, record_size), record_size);
    std::int64_t limit = kelo_position_limit(record_size);
    // The 1 added counts the record that begins at next itself.
    return next > limit ? 0 : (limit - next) / static_cast<std::int64_t>(record_size) + 1;
}
