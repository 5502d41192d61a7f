/*
 * Walks a store file by handing out pointers into a buffer that refill loads with whole records. A
 * start call sets the position and limits and empties the buffer; both next calls go through
 * next_records, which calls refill only once the buffer is used up. pos and at advance together,
 * so at a refill pos is where the next block begins in the file. Once cut_short is set, refill
 * reads no more.
 */
#include "record_cursor.h"

#include "platform/platform.h"
#include "records.h"

#include <algorithm>

void kelo_cursor_start(record_cursor* c, int fd, std::size_t record_size, std::int64_t from, std::int64_t bound,
                       std::int64_t last_start)
{
    c->fd = fd;
    c->record_size = record_size;
    c->pos = from;
    c->bound = bound;
    c->last_start = last_start;
    // Rounded down so that a block ends at a record's end: 8272-byte records give 14 * 8272 =
    // 115808 of the 122880 bytes.
    c->block_bytes = SCAN_BLOCK_BYTES / record_size * record_size;
    c->at = 0;
    c->held = 0;
    c->cut_short = 0;
    c->in_order = 0;
}

void kelo_cursor_start_in_order(record_cursor* c, int fd, std::size_t record_size, std::int64_t from,
                                std::int64_t bound)
{
    kelo_cursor_start(c, fd, record_size, from, bound, CURSOR_NO_LIMIT);
    c->in_order = 1;
    c->block_bytes = record_size >= 65536 ? record_size : 65536 / record_size * record_size;
    // Plain reads go on from the descriptor's position, so after a failed seek the first next call
    // must return 0, which it does with rep untouched.
    if (plat.seek(fd, from, PLAT_SEEK_SET) != from) c->cut_short = 1;
}

namespace {

// Reads the next block of whole records into c; 0 when none is left.
int refill(record_cursor* c, scan_report* rep)
{
    const std::int64_t rs = static_cast<std::int64_t>(c->record_size);
    c->at = 0;
    c->held = 0;
    if (c->cut_short || c->pos >= c->bound || c->pos > c->last_start) return 0;
    // The file ends inside this record: a read would come up short.
    if (c->bound - c->pos < rs) {
        rep->short_tail = 1;
        return 0;
    }
    std::int64_t records = std::min((c->bound - c->pos) / rs, static_cast<std::int64_t>(c->block_bytes) / rs);
    // Counts the starts up to last_start: with 80-byte records, pos 4 and last_start 170, 166 / 80
    // + 1 = 3, at 4, 84 and 164.
    records = std::min(records, (c->last_start - c->pos) / rs + 1);
    std::size_t want = static_cast<std::size_t>(records * rs);
    c->block.resize(want);
    std::int64_t n =
        c->in_order ? plat.read(c->fd, c->block.data(), want) : plat.pread(c->fd, c->block.data(), want, c->pos);
    if (n != static_cast<std::int64_t>(want)) {
        // Cut since the scan began, at a record's end or inside one (the
        // read ends where the file now ends); or failed, anywhere. The
        // whole records read still count.
        c->cut_short = 1;
        rep->read_failed = n < 0;
        rep->short_tail = n < 0 || n % rs != 0;
    }
    if (n < rs || (c->cut_short && c->in_order)) return 0;
    // A short pread of 200 bytes keeps two 80-byte records, 160 bytes; the 40 left over have set
    // short_tail.
    c->held = static_cast<std::size_t>(n / rs * rs);
    return 1;
}

} // namespace

namespace {

int next_records(record_cursor* c, std::size_t most, std::int64_t* pos, const unsigned char** bytes,
                 std::size_t* records, scan_report* rep)
{
    if (c->at >= c->held && !refill(c, rep)) return 0;
    *records = std::min((c->held - c->at) / c->record_size, most);
    *pos = c->pos;
    *bytes = c->block.data() + c->at;
    c->at += *records * c->record_size;
    c->pos += static_cast<std::int64_t>(*records * c->record_size);
    return 1;
}

} // namespace

int kelo_cursor_next(record_cursor* c, std::int64_t* pos, const unsigned char** bytes, scan_report* rep)
{
    std::size_t records;
    return next_records(c, 1, pos, bytes, &records, rep);
}

int kelo_cursor_next_run(record_cursor* c, std::int64_t* pos, const unsigned char** bytes, std::size_t* records,
                         scan_report* rep)
{
    return next_records(c, SIZE_MAX, pos, bytes, records, rep);
}
