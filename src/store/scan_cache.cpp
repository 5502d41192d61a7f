// The scan cache's shared part: the state of both files, the key table, and
// when a cached state may still be used.
#include "scan_cache.h"
#include "scan_cache_state.h"

#include <cstring>

namespace {

// A write time changes with each write only once the clock has moved on:
// a write within this long after the one we saw may carry the same time.
// Whole-second times come from coarse file systems (FAT keeps 2 s).
const std::uint64_t FINE_TICK = 320000;     // 32 ms in file time
const std::uint64_t COARSE_TICK = 20000000; // 2 s

std::uint64_t mix(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h ? h : 1;
}

void slot_put(std::vector<kelo_scan::key_slot>& slots, std::uint64_t fp, std::int32_t index)
{
    std::size_t mask = slots.size() - 1;
    std::size_t i = fp & mask;
    while (slots[i].fp != 0) i = (i + 1) & mask;
    slots[i].fp = fp;
    slots[i].index = index;
}

} // namespace

namespace kelo_scan {

file_cache toc_cache;
file_cache names_cache;
int cache_on = 1;

std::uint64_t fingerprint(const unsigned char* p, std::size_t n)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3ULL;
    return mix(h);
}

std::uint64_t field_fp(const unsigned char* field)
{
    const void* nul = std::memchr(field, 0, KELO_KEY_FIELD);
    if (!nul) return 0;
    return fingerprint(field, static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - field));
}

std::uint64_t key_fp(const char* key)
{
    std::size_t n = std::strlen(key);
    if (n >= KELO_KEY_FIELD) return 0;
    return fingerprint(reinterpret_cast<const unsigned char*>(key), n);
}

void forget(file_cache* c)
{
    c->valid = 0;
    c->path.clear();
    c->path.shrink_to_fit();
    std::vector<std::int32_t>().swap(c->invalid);
    std::vector<key_slot>().swap(c->slots);
    c->used = 0;
}

void start_over(file_cache* c, const plat_file_facts& f, std::uint64_t seen_at)
{
    forget(c);
    c->valid = 1;
    c->facts = f;
    c->seen_at = seen_at;
    c->end = DB_FIRST_RECORD;
    c->count = 0;
    c->last_fp = 0;
    c->short_tail = 0;
    c->own_write = 0;
}

std::int32_t slot_find(const file_cache* c, std::uint64_t fp)
{
    if (!fp || c->slots.empty()) return -1;
    std::size_t mask = c->slots.size() - 1;
    for (std::size_t i = fp & mask;; i = (i + 1) & mask) {
        if (c->slots[i].fp == fp) return c->slots[i].index;
        if (c->slots[i].fp == 0) return -1;
    }
}

// The first record with a key wins, as in the scan.
void slot_add(file_cache* c, std::uint64_t fp, std::int32_t index)
{
    if (!fp || slot_find(c, fp) >= 0) return;
    if ((c->used + 1) * 2 > c->slots.size()) {
        std::vector<key_slot> bigger(c->slots.empty() ? 64 : c->slots.size() * 2, key_slot{0, 0});
        for (const key_slot& s : c->slots)
            if (s.fp) slot_put(bigger, s.fp, s.index);
        c->slots.swap(bigger);
    }
    slot_put(c->slots, fp, index);
    c->used++;
}

int settled(const file_cache* c)
{
    std::uint64_t wt = c->facts.write_time;
    int coarse = wt % 10000000 == 0;
    // After our own append the file holds what we know; on a file system
    // with fine write times another writer would have moved the time on.
    if (c->own_write && !coarse) return 1;
    std::uint64_t tick = coarse ? COARSE_TICK : FINE_TICK;
    return c->seen_at > wt && c->seen_at - wt > tick;
}

int plan(const file_cache* c, const kelo_wide* path, const plat_file_facts& f)
{
    if (!c->valid || c->path != path) return REBUILD;
    if (f.volume != c->facts.volume || f.index != c->facts.index || f.size < c->facts.size) return REBUILD;
    if (f.size > c->facts.size) return EXTEND;
    if (f.write_time != c->facts.write_time || !settled(c)) return REBUILD;
    return REUSE;
}

int seek_to(int fd, std::int64_t pos)
{
    return plat.seek(fd, pos, PLAT_SEEK_SET) == pos;
}

int update(int fd, file_cache* c, const kelo_wide* path, read_on_fn read_on)
{
    std::uint64_t seen_at = plat.now();
    plat_file_facts f;
    if (!plat.facts(fd, &f)) {
        forget(c);
        return -1;
    }
    int how = plan(c, path, f);
    if (how == REUSE) return 1;
    int r = READ_CHANGED;
    if (how == EXTEND) {
        c->facts = f;
        c->seen_at = seen_at;
        c->own_write = 0;
        r = read_on(fd, c, c->count > 0);
    }
    if (r == READ_CHANGED) {
        start_over(c, f, seen_at);
        c->path = path;
        r = read_on(fd, c, 0);
    }
    if (r == READ_CUT_SHORT) c->valid = 0;
    if (r == READ_WHOLE || r == READ_CUT_SHORT) return 1;
    forget(c);
    return 0;
}

// The facts are read anew after the writer closed its descriptor, which is
// when some systems set the write time. When the cache had not seen the file
// up to pos, it is dropped: the next call reads from the start.
void take_in_append(file_cache* c, const kelo_wide* path, std::int64_t pos, std::int64_t n,
                    void (*index_record)(file_cache*, const unsigned char*), const unsigned char* scanned)
{
    if (!cache_on || !c->valid) return;
    if (c->path != path || c->end != pos || c->facts.size != pos) return forget(c);
    int fd = plat.open(path, PLAT_READ_ONLY);
    if (fd < 0) return forget(c);
    plat_file_facts f;
    int known = plat.facts(fd, &f);
    plat.close(fd);
    if (!known || f.volume != c->facts.volume || f.index != c->facts.index || f.size != pos + n) return forget(c);
    index_record(c, scanned);
    c->facts = f;
    c->seen_at = plat.now();
    c->own_write = 1;
}

} // namespace kelo_scan
