// The TOC scan: from a record key to the position of its upload record.
#include "store.h"

#include "log/log.h"
#include "platform/platform.h"
#include "record_cursor.h"
#include "scan_cache.h"
#include "scan_report.h"

namespace {

// Scans from the first record up to size, the file's size when the scan
// began. The first valid record holding key goes to *hit; what the scan met
// on its way, to *rep.
void scan(int fd, const char* key, std::int64_t size, toc_hit* hit, scan_report* rep)
{
    record_cursor cur;
    kelo_cursor_start(&cur, fd, TOC_RECORD_SIZE, DB_FIRST_RECORD, size, CURSOR_NO_LIMIT);
    std::int64_t pos;
    const unsigned char* bytes;
    for (std::int32_t index = 0; kelo_cursor_next(&cur, &pos, &bytes, rep); index++) {
        toc_record toc_rec;
        kelo_decode_toc_record(bytes, &toc_rec);
        if (!kelo_toc_record_valid(&toc_rec)) {
            kelo_report_invalid(rep, index);
        } else if (kelo_hash_equals(toc_rec.hash, key)) {
            hit->db_ofs = toc_rec.db_ofs;
            hit->at = pos;
            return;
        }
    }
}

// Finds key in the TOC file open on fd: through the scan cache, else by a
// scan from the start.
void find(int fd, const char* key, toc_hit* hit, scan_report* rep)
{
    if (kelo_toc_cache_find(fd, key, hit, rep)) return;
    plat_file_facts f;
    if (plat.facts(fd, &f)) {
        scan(fd, key, f.size, hit, rep);
    } else {
        // Without its size the file cannot be read to a known end.
        rep->short_tail = 1;
        rep->read_failed = 1;
    }
}

} // namespace

std::int32_t kelo_offset_for_hash(const char* key, kelo_result* why)
{
    toc_hit hit;
    kelo_result r = kelo_find_toc_record(key, &hit);
    if (why) *why = r;
    return hit.db_ofs;
}

kelo_result kelo_find_toc_record(const char* key, toc_hit* hit)
{
    // An empty key is reported before any file is opened.
    int fd = key && key[0] ? kelo_open_toc_db(1) : KELO_FILE_MISSING;
    kelo_result r = kelo_find_toc_record_on(fd, key, hit);
    if (fd >= 0) plat.close(fd);
    return r;
}

kelo_result kelo_find_toc_record_on(int fd, const char* key, toc_hit* hit)
{
    hit->db_ofs = 0;
    hit->at = 0;
    if (!key || !key[0]) {
        kelo_write_db_log(0, KELO_W("ERROR: kelo_offset_for_hash: NULL hash code, lookup failed\n"));
        return kelo_fail(KELO_NO_KEY, KELO_FILE_TOC);
    }
    if (fd == KELO_FILE_MISSING) return kelo_fail(KELO_MISSING, KELO_FILE_TOC);
    if (fd < 0) return kelo_fail(KELO_CANNOT_OPEN, KELO_FILE_TOC);
    scan_report rep = {};
    find(fd, key, hit, &rep);
    kelo_log_toc_scan(&rep);
    if (hit->at != 0) return kelo_ok();
    return kelo_fail(rep.read_failed ? KELO_CANNOT_READ : KELO_MISSING, KELO_FILE_TOC);
}
