// What the TOC scan logs on its way, in one place for the scan and the scan
// cache, which must log exactly the same: the first invalid records one by
// one, how many more there were, and a tail too short for a record.
#ifndef KELO_TOC_REPORT_H
#define KELO_TOC_REPORT_H

#include <cstdint>

// Invalid records met so far in one scan of the TOC file.
struct toc_report {
    std::int32_t invalid;
};

// The invalid record at index, which ends at file position end: logged while
// fewer than ten have been listed in this scan, else only counted.
void kelo_toc_report_invalid(toc_report* r, std::int32_t index, std::int64_t end);

// The scan is over: logs how many invalid records were not listed, if any,
// then, with short_tail, that it ended on an incomplete record.
void kelo_toc_report_end(const toc_report* r, int short_tail);

#endif
