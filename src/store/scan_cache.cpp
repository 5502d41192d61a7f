// The scan cache's shared part: the state of both files, the key table, and
// when a cached state may still be used.
#include "scan_cache.h"
#include "record_place.h"
#include "scan_cache_state.h"

#include <cstring>

namespace {

// A write time changes with each write only once the clock has moved on:
// a write within this long after the one we saw may carry the same time.
// Whole-second times come from coarse file systems (FAT keeps 2 s).
const std::uint64_t FINE_TICK = 320000;     // 32 ms in file time
const std::uint64_t COARSE_TICK = 20000000; // 2 s

// 1 when a write time is in whole seconds: it came from a coarse clock.
int coarse_time(std::uint64_t write_time)
{
    return write_time % 10000000 == 0;
}

std::uint64_t mix(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h ? h : 1;
}

std::uint64_t slot_tag(std::uint64_t fp)
{
    std::uint64_t t = fp >> kelo_scan::SLOT_INDEX_BITS;
    return t ? t : 1;
}

const std::uint64_t index_mask = (std::uint64_t(1) << kelo_scan::SLOT_INDEX_BITS) - 1;

// A probe starts at the tag's low bits, so that a bigger table can place a
// slot again from the slot alone.
void slot_put(std::vector<kelo_scan::key_slot>& slots, std::uint64_t word)
{
    std::size_t mask = slots.size() - 1;
    std::size_t i = (word >> kelo_scan::SLOT_INDEX_BITS) & mask;
    while (slots[i].word != 0) i = (i + 1) & mask;
    slots[i].word = word;
}

} // namespace

namespace kelo_scan {

file_cache toc_cache;
file_cache names_cache;

// A word at a time: a first call indexes every record of the file.
std::uint64_t fingerprint(const unsigned char* p, std::size_t n)
{
    std::uint64_t h = 0xcbf29ce484222325ULL ^ n;
    std::size_t i = 0;
    // Whole words with a copy of fixed size, which compiles to one load.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0x9e3779b97f4a7c15ULL;
        h ^= h >> 29;
    }
    if (i < n) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + i, n - i);
        h = (h ^ w) * 0x9e3779b97f4a7c15ULL;
        h ^= h >> 29;
    }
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
    c->facts_since = seen_at;
    c->end = DB_FIRST_RECORD;
    c->count = 0;
    c->last_fp = 0;
    c->short_tail = 0;
    c->read_failed = 0;
    c->own_write = 0;
}

int same_slot(std::uint64_t a, std::uint64_t b)
{
    return a && b && slot_tag(a) == slot_tag(b);
}

std::int32_t slot_find(const file_cache* c, std::uint64_t fp)
{
    if (!fp || c->slots.empty()) return -1;
    std::uint64_t tag = slot_tag(fp);
    std::size_t mask = c->slots.size() - 1;
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
        std::uint64_t w = c->slots[i].word;
        if (w == 0) return -1;
        if (w >> SLOT_INDEX_BITS == tag) return static_cast<std::int32_t>(w & index_mask);
    }
}

void slot_reserve(file_cache* c, std::int64_t records)
{
    if (records <= 0 || !c->slots.empty()) return;
    // Room for what the file holds, so that the first read grows nothing;
    // capped, as the size is only what the facts say.
    std::size_t want = 64;
    while (want < 2 * static_cast<std::size_t>(records) + 2 && want < (std::size_t(1) << 20)) want *= 2;
    c->slots.assign(want, key_slot{0});
}

void slot_prefetch(const file_cache* c, std::uint64_t fp)
{
    if (c->slots.empty()) return;
    __builtin_prefetch(&c->slots[slot_tag(fp) & (c->slots.size() - 1)], 1);
}

// The first record with a key wins, as in the scan. Keys whose tags agree
// are one key here: the record read back before use tells them apart.
void slot_add(file_cache* c, std::uint64_t fp, std::int32_t index)
{
    if (!fp) return;
    if ((c->used + 1) * 2 > c->slots.size()) {
        std::vector<key_slot> bigger(c->slots.empty() ? 64 : c->slots.size() * 2, key_slot{0});
        for (const key_slot& s : c->slots)
            if (s.word) slot_put(bigger, s.word);
        c->slots.swap(bigger);
    }
    std::uint64_t tag = slot_tag(fp);
    std::size_t mask = c->slots.size() - 1;
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
        std::uint64_t w = c->slots[i].word;
        if (w == 0) {
            c->slots[i].word = (tag << SLOT_INDEX_BITS) | static_cast<std::uint64_t>(index);
            c->used++;
            return;
        }
        if (w >> SLOT_INDEX_BITS == tag) return;
    }
}

int settled(const file_cache* c)
{
    std::uint64_t wt = c->facts.write_time;
    int coarse = coarse_time(wt);
    // After our own append the file holds what we know; on a file system
    // with fine write times another writer would have moved the time on.
    if (c->own_write && !coarse) return 1;
    std::uint64_t tick = coarse ? COARSE_TICK : FINE_TICK;
    if (c->seen_at > wt && c->seen_at - wt > tick) return 1;
    // A write that keeps the time comes within a tick of the one that set
    // it, which came before we first saw these facts: a read that began a
    // tick after that saw it, whatever the writer's clock says (a time
    // ahead of ours would otherwise never settle).
    return c->seen_at > c->facts_since && c->seen_at - c->facts_since > tick;
}

int same_facts(const plat_file_facts& a, const plat_file_facts& b)
{
    return a.volume == b.volume && a.index == b.index && a.size == b.size && a.write_time == b.write_time;
}

int plan(const file_cache* c, const kelo_wide* path, const plat_file_facts& f)
{
    if (!c->valid || c->path != path) return REBUILD;
    if (f.volume != c->facts.volume || f.index != c->facts.index) return REBUILD;
    // Cut, but only after the last record indexed (a partial tail): every
    // record indexed lies where it did; the last one is checked.
    if (f.size < c->facts.size) return f.size >= c->end && c->count > 0 ? EXTEND : REBUILD;
    if (f.size > c->facts.size) return EXTEND;
    if (f.write_time != c->facts.write_time || !settled(c)) return REBUILD;
    return REUSE;
}

int update(int fd, file_cache* c, const kelo_wide* path, std::size_t record_size, read_on_fn read_on)
{
    std::uint64_t seen_at = plat.now();
    plat_file_facts f;
    if (!kelo_scan_cache_in_use() || !plat.facts(fd, &f)) {
        forget(c);
        return -1;
    }
    int how = plan(c, path, f);
    if (how == REUSE) return 1;
    int r = READ_CHANGED;
    if (how == EXTEND) {
        c->facts = f;
        c->seen_at = seen_at;
        c->facts_since = seen_at;
        c->own_write = 0;
        r = read_on(fd, c, c->count > 0);
    }
    if (r == READ_CHANGED) {
        std::uint64_t since = c->valid && c->path == path && same_facts(c->facts, f) ? c->facts_since : seen_at;
        start_over(c, f, seen_at);
        c->facts_since = since;
        c->path = path;
        slot_reserve(c, kelo_whole_records(f.size, record_size));
        r = read_on(fd, c, 0);
    }
    if (r == READ_CUT_SHORT) c->valid = 0;
    return 1;
}

int due(const file_cache* c, const kelo_wide* path)
{
    return !(c->valid && c->path == path);
}

void read_ahead(int fd, file_cache* c, const kelo_wide* path, std::size_t record_size, read_on_fn read_on)
{
    plat_file_facts f;
    if (!kelo_scan_cache_in_use() || !plat.facts(fd, &f)) return;
    // Read within a tick of its last write, the file could still change
    // unseen, and the exclusive part would read it all again: waiting out
    // the tick is shorter, and holds up only other saves.
    std::uint64_t now = plat.now();
    if (!coarse_time(f.write_time) && now >= f.write_time && now - f.write_time <= FINE_TICK)
        plat.sleep_ms(static_cast<std::uint32_t>((FINE_TICK - (now - f.write_time)) / 10000) + 1);
    if (update(fd, c, path, record_size, read_on) > 0 && !c->valid) forget(c);
}

// The facts come from the writer's own descriptor, still open: a system
// that sets the write time only at close shows a different time to the next
// call, which then reads the file again. When the cache had not seen the
// file up to pos, it is dropped: the next call reads from the start. Bytes
// it saw after its last record are the partial tail the append cut off.
void take_in_append(file_cache* c, int fd, const kelo_wide* path, std::int64_t pos, std::int64_t n,
                    void (*index_record)(file_cache*, const unsigned char*), const unsigned char* scanned)
{
    if (!c->valid) return;
    if (c->path != path || c->end != pos) return forget(c);
    plat_file_facts f;
    int known = plat.facts(fd, &f);
    if (!known || f.volume != c->facts.volume || f.index != c->facts.index || f.size != pos + n) return forget(c);
    index_record(c, scanned);
    c->short_tail = 0;
    c->facts = f;
    c->seen_at = c->facts_since = plat.now();
    c->own_write = 1;
}

} // namespace kelo_scan
