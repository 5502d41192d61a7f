#include "toc_report.h"

#include "boundary/config.h"
#include "log/log.h"

namespace {

// A damaged tail can hold thousands of invalid records, and every save and
// lookup scans it: only the first few are listed.
const std::int32_t LISTED_MAX = 10;

} // namespace

void kelo_toc_report_invalid(toc_report* r, std::int32_t index, std::int64_t end)
{
    if (r->invalid++ < LISTED_MAX)
        kelo_write_db_log(0, KELO_W("ERROR: kelo_offset_for_hash DB Record CORRUPT at index %d, ofs: %lu\n"), index,
                          static_cast<std::uint32_t>(end));
}

void kelo_toc_report_end(const toc_report* r, int short_tail)
{
    if (r->invalid > LISTED_MAX)
        kelo_write_db_log(0, KELO_W("ERROR: %s: %d more invalid records not listed\n"), upload_toc_path,
                          r->invalid - LISTED_MAX);
    if (short_tail) kelo_write_db_log(0, KELO_W("ERROR: could not read complete TOC record!!!\n"));
}
