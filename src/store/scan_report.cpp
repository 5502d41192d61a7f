/*
 * Gathers the invalid records met by a scan into a report, then turns that report into log lines;
 * the count runs on past the full list.
 */
#include "scan_report.h"

#include "record_place.h"
#include "records.h"

#include "boundary/config.h"
#include "log/log.h"

void kelo_report_invalid(scan_report* r, std::int32_t index)
{
    // The count is also the next free slot, so it must start at 0; an eleventh record is counted
    // but not stored.
    if (r->invalid < SCAN_LISTED_MAX) r->listed[r->invalid] = index;
    r->invalid++;
}

void kelo_log_toc_scan(const scan_report* r)
{
    std::int32_t listed = r->invalid < SCAN_LISTED_MAX ? r->invalid : SCAN_LISTED_MAX;
    for (std::int32_t i = 0; i < listed; i++) {
        // The position just past the record, as the scan had read it.
        std::int64_t end = kelo_record_position(r->listed[i] + 1, TOC_RECORD_SIZE);
        kelo_write_db_log(0, KELO_W("ERROR: kelo_offset_for_hash DB Record CORRUPT at index %d, ofs: %lu\n"),
                          r->listed[i], static_cast<std::uint32_t>(end));
    }
    // With 12 invalid records, ten were listed above and this line says 2 more.
    if (r->invalid > SCAN_LISTED_MAX)
        kelo_write_db_log(0, KELO_W("ERROR: %s: %d more invalid records not listed\n"), upload_toc_path,
                          r->invalid - SCAN_LISTED_MAX);
    if (r->short_tail) kelo_write_db_log(0, KELO_W("ERROR: could not read complete TOC record!!!\n"));
}
