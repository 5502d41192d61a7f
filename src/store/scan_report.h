// What a scan of a store file met on its way. The scans, plain and cached,
// only fill it; the caller hands the TOC scan's report to
// kelo_log_toc_scan, which writes its lines once.
#ifndef KELO_SCAN_REPORT_H
#define KELO_SCAN_REPORT_H

#include <cstdint>

// A damaged tail can hold thousands of invalid records, and every save and
// lookup scans it: only the first few are listed.
const std::int32_t SCAN_LISTED_MAX = 10;

struct scan_report {
    std::int32_t invalid;                 // invalid records before the scan stopped
    std::int32_t listed[SCAN_LISTED_MAX]; // the first of them, by record index
    int short_tail;                       // it ended on an incomplete record
    int read_failed;                      // a read failed before the end (the file's size unknown too)
};

// Counts the invalid record at index, and lists it among the first ones.
void kelo_report_invalid(scan_report* r, std::int32_t index);

// Logs what a TOC scan met, in its order: each listed invalid record, how
// many more were not listed, and a tail too short for a record.
void kelo_log_toc_scan(const scan_report* r);

#endif
