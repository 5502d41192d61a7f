// Writing TOC records: appending a new key's, and re-pointing a stale one in
// place so that the key keeps exactly one.
#include "store.h"

#include "boundary/config.h"
#include "platform/platform.h"
#include "scan_cache.h"

namespace {

void encode_toc(const char* key, std::int32_t db_ofs, unsigned char out[TOC_RECORD_SIZE])
{
    toc_record toc_rec;
    kelo_make_toc_record(key, db_ofs, &toc_rec);
    kelo_encode_toc_record(&toc_rec, out);
}

} // namespace

int kelo_append_toc_record(int toc_fd, std::int64_t toc_ofs, const char* key, std::int32_t db_ofs)
{
    unsigned char buf[TOC_RECORD_SIZE];
    encode_toc(key, db_ofs, buf);
    std::int64_t written = plat.pwrite(toc_fd, buf, sizeof buf, toc_ofs);
    int whole = written == static_cast<std::int64_t>(sizeof buf);
    if (whole)
        kelo_toc_cache_appended(toc_fd, toc_ofs, buf);
    else
        kelo_undo_short_append(toc_fd, upload_toc_path, toc_ofs, written, sizeof buf);
    return whole;
}

int kelo_repoint_toc_record(int fd, std::int64_t toc_ofs, const char* key, std::int32_t db_ofs)
{
    if (fd < 0) return 0;
    unsigned char buf[TOC_RECORD_SIZE];
    encode_toc(key, db_ofs, buf);
    // The record keeps its key and its place, which is all the scan cache
    // remembers of it; the cache reads a record again before it uses it.
    int whole = plat.pwrite(fd, buf, sizeof buf, toc_ofs) == static_cast<std::int64_t>(sizeof buf);
    return whole;
}
