// The TOC scan: from a record key to the position of its upload record.
#include "store.h"

#include "log/log.h"
#include "scan_cache.h"
#include "platform/platform.h"

std::int32_t kelo_offset_for_hash(const char* key)
{
    return kelo_toc_lookup(key, nullptr);
}

std::int32_t kelo_toc_lookup(const char* key, std::int64_t* at)
{
    std::int64_t found_at = 0;
    if (at) *at = 0;
    if (!key || !key[0]) {
        kelo_write_db_log(0, KELO_W("ERROR: kelo_offset_for_hash: NULL hash code, lookup failed\n"));
        return 0;
    }
    int fd = kelo_open_toc_db(1);
    if (fd < 0) return 0;
    std::int32_t found = 0;
    if (kelo_toc_cache_find(fd, key, &found, &found_at)) {
        plat.close(fd);
        if (at) *at = found_at;
        return found;
    }
    if (plat.seek(fd, DB_FIRST_RECORD, PLAT_SEEK_SET) == DB_FIRST_RECORD) {
        std::int64_t pos = DB_FIRST_RECORD;
        for (std::int32_t index = 0;; index++) {
            unsigned char buf[TOC_RECORD_SIZE] = {0};
            std::int64_t n = plat.read(fd, buf, sizeof buf);
            if (n == 0) break;
            if (n != static_cast<std::int64_t>(sizeof buf)) {
                kelo_write_db_log(0, KELO_W("ERROR: could not read complete TOC record!!!\n"));
                break;
            }
            pos += n;
            toc_record toc_rec;
            kelo_decode_toc_record(buf, &toc_rec);
            if (!kelo_toc_record_valid(&toc_rec)) {
                kelo_write_db_log(0, KELO_W("ERROR: kelo_offset_for_hash DB Record CORRUPT at index %d, ofs: %lu\n"),
                                  index, static_cast<std::uint32_t>(pos));
                continue;
            }
            if (kelo_hash_equals(toc_rec.hash, key)) {
                found = toc_rec.db_ofs;
                found_at = pos - static_cast<std::int64_t>(TOC_RECORD_SIZE);
                break;
            }
        }
    }
    plat.close(fd);
    if (at) *at = found_at;
    return found;
}
