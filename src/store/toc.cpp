// The TOC scan: from a record key to the position of its upload record.
#include "store.h"

#include "log/log.h"
#include "platform/platform.h"
#include "scan_cache.h"
#include "toc_report.h"

#include <algorithm>
#include <vector>

namespace {

// Records read at once: a scan reads at the speed of the disk.
const std::int64_t TOC_BLOCK_RECORDS = 4096;

// Scans from the first record up to size, the file's size when the scan
// began: a file that never ends (or keeps growing) cannot hold the call.
// The matching record's position goes to *at; *whole becomes 0 when a read
// failed before the end.
std::int32_t scan(int fd, const char* key, std::int64_t size, std::int64_t* at, int* whole)
{
    const std::int64_t rec_size = static_cast<std::int64_t>(TOC_RECORD_SIZE);
    toc_report rep = {0};
    std::int32_t found = 0;
    int short_tail = 0;
    std::int64_t pos = DB_FIRST_RECORD;
    std::int32_t index = 0;
    std::vector<unsigned char> block;
    while (pos < size && !found) {
        // The file ends inside this record: the read would come up short.
        if (size - pos < rec_size) {
            short_tail = 1;
            break;
        }
        std::int64_t records = std::min<std::int64_t>((size - pos) / rec_size, TOC_BLOCK_RECORDS);
        block.resize(static_cast<std::size_t>(records * rec_size));
        std::int64_t n = plat.pread(fd, block.data(), block.size(), pos);
        for (std::int64_t i = 0; n > 0 && (i + 1) * rec_size <= n && !found; i++, index++) {
            pos += rec_size;
            toc_record toc_rec;
            kelo_decode_toc_record(block.data() + i * rec_size, &toc_rec);
            if (!kelo_toc_record_valid(&toc_rec)) {
                kelo_toc_report_invalid(&rep, index, pos);
                continue;
            }
            if (kelo_hash_equals(toc_rec.hash, key)) {
                found = toc_rec.db_ofs;
                *at = pos - rec_size;
            }
        }
        if (found || n == static_cast<std::int64_t>(block.size())) continue;
        // Cut since the scan began; a short read ends where the file now
        // ends, on a partial record; a failed one, anywhere.
        if (n < 0) *whole = 0;
        short_tail = n < 0 || n % rec_size != 0;
        break;
    }
    kelo_toc_report_end(&rep, short_tail);
    return found;
}

} // namespace

std::int32_t kelo_offset_for_hash(const char* key)
{
    return kelo_toc_lookup(key, nullptr, nullptr);
}

std::int32_t kelo_toc_lookup(const char* key, std::int64_t* at, int* whole)
{
    std::int64_t found_at = 0;
    int read_whole = 1;
    if (at) *at = 0;
    if (whole) *whole = 1;
    if (!key || !key[0]) {
        kelo_write_db_log(0, KELO_W("ERROR: kelo_offset_for_hash: NULL hash code, lookup failed\n"));
        return 0;
    }
    int fd = kelo_open_toc_db(1);
    if (fd < 0) {
        if (whole) *whole = fd == KELO_FILE_MISSING;
        return 0;
    }
    std::int32_t found = 0;
    if (!kelo_toc_cache_find(fd, key, &found, &found_at, &read_whole)) {
        plat_file_facts f;
        if (plat.facts(fd, &f)) {
            found = scan(fd, key, f.size, &found_at, &read_whole);
        } else {
            // Without its size the file cannot be read to a known end.
            toc_report rep = {0};
            kelo_toc_report_end(&rep, 1);
            read_whole = 0;
        }
    }
    plat.close(fd);
    if (at) *at = found_at;
    if (whole) *whole = found_at != 0 || read_whole;
    return found;
}
