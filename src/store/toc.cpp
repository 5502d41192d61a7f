// The TOC scan: from a record key to the position of its upload record.
#include "store.h"

#include "log/log.h"
#include "platform/platform.h"
#include "scan_cache.h"
#include "toc_report.h"

namespace {

// Scans from the first record up to size, the file's size when the scan
// began: a file that never ends (or keeps growing) cannot hold the call.
// The matching record's position goes to *at; *whole becomes 0 when a read
// failed before the end.
std::int32_t scan(int fd, const char* key, std::int64_t size, std::int64_t* at, int* whole)
{
    toc_report rep = {0};
    std::int32_t found = 0;
    int short_tail = 0;
    std::int64_t pos = DB_FIRST_RECORD;
    for (std::int32_t index = 0; pos < size; index++) {
        unsigned char buf[TOC_RECORD_SIZE] = {0};
        // The file ends inside this record: the read would come up short.
        if (size - pos < static_cast<std::int64_t>(sizeof buf)) {
            short_tail = 1;
            break;
        }
        std::int64_t n = plat.pread(fd, buf, sizeof buf, pos);
        if (n == 0) break; // cut since the scan began
        if (n != static_cast<std::int64_t>(sizeof buf)) {
            // A short read ends where the file now ends; a failed one, anywhere.
            if (n < 0) *whole = 0;
            short_tail = 1;
            break;
        }
        pos += n;
        toc_record toc_rec;
        kelo_decode_toc_record(buf, &toc_rec);
        if (!kelo_toc_record_valid(&toc_rec)) {
            kelo_toc_report_invalid(&rep, index, pos);
            continue;
        }
        if (kelo_hash_equals(toc_rec.hash, key)) {
            found = toc_rec.db_ofs;
            *at = pos - static_cast<std::int64_t>(TOC_RECORD_SIZE);
            break;
        }
    }
    kelo_toc_report_end(&rep, short_tail);
    return found;
}

} // namespace

std::int32_t kelo_offset_for_hash(const char* key)
{
    toc_hit hit;
    kelo_find_toc_record(key, &hit);
    return hit.db_ofs;
}

kelo_result kelo_find_toc_record(const char* key, toc_hit* hit)
{
    hit->db_ofs = 0;
    hit->at = 0;
    if (!key || !key[0]) {
        kelo_write_db_log(0, KELO_W("ERROR: kelo_offset_for_hash: NULL hash code, lookup failed\n"));
        return kelo_fail(KELO_NO_KEY, KELO_FILE_TOC);
    }
    int fd = kelo_open_toc_db(1);
    if (fd == KELO_FILE_MISSING) return kelo_fail(KELO_MISSING, KELO_FILE_TOC);
    if (fd < 0) return kelo_fail(KELO_CANNOT_OPEN, KELO_FILE_TOC);
    int read_whole = 1;
    if (!kelo_toc_cache_find(fd, key, &hit->db_ofs, &hit->at, &read_whole)) {
        plat_file_facts f;
        if (plat.facts(fd, &f)) {
            hit->db_ofs = scan(fd, key, f.size, &hit->at, &read_whole);
        } else {
            // Without its size the file cannot be read to a known end.
            toc_report rep = {0};
            kelo_toc_report_end(&rep, 1);
            read_whole = 0;
        }
    }
    plat.close(fd);
    if (hit->at != 0) return kelo_ok();
    return kelo_fail(read_whole ? KELO_MISSING : KELO_CANNOT_READ, KELO_FILE_TOC);
}
