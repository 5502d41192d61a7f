// Save and lookup of our store at 1,000, 20,000 and 100,000 pairs, against
// an SQLite store doing the same job (connection kept, and opened per call)
// and against the bare system calls of each call; and the first calls of a
// fresh process, warm and with the store's pages dropped, against the bare
// reads they cannot do without. Prints Google Benchmark's report, then the
// tables of medians.
//   kelo_bench [benchmark flags]
//   kelo_bench --first-call OP ARGS...   (one timed call, run by the above)
#include "io_floor.h"
#include "paths.h"
#include "peer.h"
#include "sqlite_store.h"

#include "KELODesktopDB.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Fills three stores with the same pairs, through the library and into SQLite, then times
// functions that draw pairs from lists kept with each store. The in-process library benchmarks
// call use() first, because the library is pointed at one directory at a time. First calls are
// timed in child processes: first_call runs this binary again and parses what first_call_child
// prints. median_reporter files medians under benchmark names and the table printers look them up
// by those names, so a benchmark renamed in main must be renamed in the tables too.
const int store_sizes[] = {1000, 20000, 100000};
// First calls and the targets beside the steady calls, at these sizes.
const int first_sizes[] = {20000, 100000};
// Each repetition calls the benchmark function anew, and the tables show the median of these runs.
// Cold first calls use 5 instead.
const int repetitions = 9;
// Saves of new pairs grow the store; few of them keep it near its size.
const int new_pair_iterations = 200;
// Passed as a fixed count, so the benchmark library does not pick one itself; the SQLite runs that
// open the file per call take a quarter of it, 500.
const int iterations = 2000;
// Pair numbers are split into ranges that do not meet: the build uses 0 to pairs - 1, new pairs
// start here, and unknown, peer and first-call pairs start higher. It is also the modulus that
// takes the store size back out of a first call's number, so it must stay above the largest store
// size.
const std::uint64_t fresh_base = 1000000000;
const std::uint64_t unknown_base = 3000000000ULL;

// One store size with everything its benchmarks share. The benchmarks keep pointers to these
// objects and run after main's registration loop, so the objects must outlive it; they live in the
// global array stores.
struct sized_store {
    int pairs;
    fs::path dir;
    // The directory in the form the library's configuration call takes, made once so that use()
    // does not convert it again.
    bench_wide dir_w;
    sqlite_store sql;
    std::vector<bench_pair> known; // stored pairs in random order
    std::vector<bench_pair> unknown;
    std::vector<bench_pair> fresh;
    // Cursors into fresh, one for the library's store and one for SQLite's. They are separate
    // because each store receives the same new pairs on its own schedule.
    std::size_t next_fresh;
    std::size_t next_fresh_sql;
};

// Files with the store's names and record sizes but filler content, on which the bare system calls
// are timed without touching a real store.
struct floor_files {
    fs::path dir;
    floor_store store;
};

// Records in the floor's files: known-pair calls walk through them.
const int floor_records = 4096;
// Name records are used two at a time, so this gives 256 pairs of them.
const int floor_names = 512;

// Parent of the stores and the floor files; main removes the whole tree at the end.
fs::path base_dir;
// Same order as store_sizes and as peers: peer_lookups finds its peer by an element's index here.
sized_store stores[3];
floor_files floor_set;
// The store this process last pointed the library at; use() compares against it. Any new call of
// set_upload_db_config_dir in the parent must update it too, or use() would skip a switch it
// needs.
const sized_store* configured = nullptr;

// Copies the path's UTF-16 units one for one, so a character outside the basic plane stays two
// elements, a surrogate pair.
bench_wide wide_of(const fs::path& p)
{
    std::u16string u = p.u16string();
    return bench_wide(u.begin(), u.end());
}

// Derives four of the record's numbers from n, so that saves with different n carry different
// values; the 7 stays fixed. Callers take a nonzero result as success.
int save_pair(const bench_pair& p, std::uint64_t n)
{
    return kelo_save_upload_record_for(132000000000000000ULL + n, 131000000000000000ULL + n, 1000 + n, n, 7,
                                       p.local.c_str(), p.remote.c_str());
}

// Uses the steady clock, since a wall clock set back or forward during a run would distort the
// interval.
double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Fills one store in both forms and draws the pair lists the benchmarks walk through. Must run
// once per store, after base_dir and the log level are set: the lists are appended to, not
// replaced. Failures are only printed, so a bad store shows up later as wrong lookup results or
// failed saves.
void build(sized_store* s, int pairs)
{
    s->pairs = pairs;
    s->dir = base_dir / ("store_" + std::to_string(pairs));
    fs::create_directories(s->dir);
    s->dir_w = wide_of(s->dir);
    set_upload_db_config_dir(s->dir_w.c_str());
    // Left pointing at the store built last, so the first use() of another store switches the
    // library.
    configured = s;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < pairs; i++)
        if (!save_pair(bench_make_pair(static_cast<std::uint64_t>(i)), static_cast<std::uint64_t>(i)))
            std::fprintf(stderr, "save %d failed\n", i);
    double built = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    // The connection stays open until the end of main, for the benchmarks that keep one
    // connection.
    if (!sqlite_store_open(&s->sql, (s->dir / "sqlite.db").string())) std::fprintf(stderr, "sqlite open failed\n");
    // The whole fill sits between one begin and one commit, so the SQLite build time printed below
    // is not a sum of single saves as sqlite_save_new times them.
    sqlite_store_begin(&s->sql);
    for (int i = 0; i < pairs; i++) {
        bench_pair p = bench_make_pair(static_cast<std::uint64_t>(i));
        std::uint64_t n = static_cast<std::uint64_t>(i);
        // The same numbers as save_pair computes for pair n, so both stores hold equal records.
        sqlite_store_save(&s->sql, 132000000000000000ULL + n, 131000000000000000ULL + n, 1000 + n, n, 7,
                          p.local.c_str(), p.remote.c_str());
    }
    sqlite_store_commit(&s->sql);
    std::fprintf(stderr, "store of %d pairs built in %.1f s (SQLite in %.1f s)\n", pairs, built, seconds_since(t0));

    // Seeded with the size, so each run of the benchmark walks through the same sequence of pairs.
    std::mt19937_64 rng(static_cast<std::uint64_t>(pairs));
    for (int i = 0; i < 4096; i++) {
        // Drawn with replacement from the stored numbers: at 1,000 pairs each comes up about four
        // times among the 4096, while at 100,000 pairs most are never drawn.
        s->known.push_back(bench_make_pair(rng() % static_cast<std::uint64_t>(pairs)));
        // Numbers from 3000000000 to 3000004095, which no save in the benchmark uses; kelo_lookup
        // and sqlite_lookup count on these pairs being absent.
        s->unknown.push_back(bench_make_pair(unknown_base + static_cast<std::uint64_t>(i)));
    }
    for (int i = 0; i < repetitions * new_pair_iterations + 100; i++)
        s->fresh.push_back(bench_make_pair(fresh_base + static_cast<std::uint64_t>(i)));
    s->next_fresh = s->next_fresh_sql = 0;
}

// Points the library at the store and brings its caches up to date, so that
// a change of store is not timed.
void use(const sized_store* s)
{
    // Skipped when the library already points here, as in repetitions of the same benchmark.
    if (configured != s) set_upload_db_config_dir(s->dir_w.c_str());
    configured = s;
    // A known pair, so this save adds no new pair to the store. It runs before the timed loop.
    save_pair(s->known[0], 1);
}

// The cursor is kept in the store rather than in this function, because a local one would start
// each repetition at pair 0, which the repetition before had already saved.
void kelo_save_new(benchmark::State& st, sized_store* s)
{
    use(s);
    for (auto _ : st) {
        const bench_pair& p = s->fresh[s->next_fresh % s->fresh.size()];
        // The record's numbers follow the pair: with next_fresh at 5, p is fresh[5] and n is
        // 1000000005. The increment belongs here, after p was chosen.
        if (!save_pair(p, fresh_base + s->next_fresh++)) st.SkipWithError("save failed");
    }
}

// Overwrites pairs already stored, so the number of pairs stays the same. The cursor may start at
// 0 in each repetition for that reason.
void kelo_save_known(benchmark::State& st, sized_store* s)
{
    use(s);
    std::size_t i = 0;
    for (auto _ : st) {
        const bench_pair& p = s->known[i++ % s->known.size()];
        // i was advanced on the line above, so each save carries a number different from the last
        // and the record's values change.
        if (!save_pair(p, i)) st.SkipWithError("save failed");
    }
}

// known picks the list and is also the expected result, 1 for found and 0 for not found, so a
// lookup that answers wrongly stops the benchmark instead of yielding a time.
void kelo_lookup(benchmark::State& st, sized_store* s, int known)
{
    use(s);
    const std::vector<bench_pair>& pairs = known ? s->known : s->unknown;
    std::size_t i = 0;
    for (auto _ : st) {
        const bench_pair& p = pairs[i++ % pairs.size()];
        std::uint64_t mod = 0, aux = 0, size = 0, cur = 0;
        int found = kelo_lookup_upload_record_l(p.local.c_str(), p.remote.c_str(), &mod, &aux, &size, &cur);
        if (found != known) st.SkipWithError("wrong lookup result");
    }
}

// Needs no use(): the open connection belongs to the store itself, not to a setting of the
// process.
void sqlite_save_new(benchmark::State& st, sized_store* s)
{
    for (auto _ : st) {
        const bench_pair& p = s->fresh[s->next_fresh_sql % s->fresh.size()];
        std::uint64_t n = fresh_base + s->next_fresh_sql++;
        if (!sqlite_store_save(&s->sql, n, n, n, n, 7, p.local.c_str(), p.remote.c_str()))
            st.SkipWithError("save failed");
    }
}

// The counterpart of kelo_save_known, with i as all four changing numbers, so that repeated saves
// of a pair write new values.
void sqlite_save_known(benchmark::State& st, sized_store* s)
{
    std::size_t i = 0;
    for (auto _ : st) {
        const bench_pair& p = s->known[i++ % s->known.size()];
        if (!sqlite_store_save(&s->sql, i, i, i, i, 7, p.local.c_str(), p.remote.c_str()))
            st.SkipWithError("save failed");
    }
}

// Same lists, order and check as kelo_lookup, so the two times compare like with like.
void sqlite_lookup(benchmark::State& st, sized_store* s, int known)
{
    const std::vector<bench_pair>& pairs = known ? s->known : s->unknown;
    std::size_t i = 0;
    for (auto _ : st) {
        const bench_pair& p = pairs[i++ % pairs.size()];
        std::uint64_t mod = 0, aux = 0, size = 0, cur = 0;
        int found = sqlite_store_lookup(&s->sql, p.local.c_str(), p.remote.c_str(), &mod, &aux, &size, &cur);
        if (found != known) st.SkipWithError("wrong lookup result");
    }
}

// Must name the file that build() opened, since the per-call benchmarks open it anew by this path.
std::string sqlite_path(const sized_store* s)
{
    return (s->dir / "sqlite.db").string();
}

// Saves into the same database as sqlite_save_new and so moves the same cursor. The store's own
// connection stays open meanwhile.
void sqlite_once_save_new(benchmark::State& st, sized_store* s)
{
    // Built before the loop, so that joining the path is not counted in the time.
    std::string path = sqlite_path(s);
    for (auto _ : st) {
        const bench_pair& p = s->fresh[s->next_fresh_sql % s->fresh.size()];
        std::uint64_t n = fresh_base + s->next_fresh_sql++;
        if (!sqlite_once_save(path, n, n, n, n, 7, p.local.c_str(), p.remote.c_str())) st.SkipWithError("save failed");
    }
}

void sqlite_once_save_known(benchmark::State& st, sized_store* s)
{
    std::string path = sqlite_path(s);
    std::size_t i = 0;
    for (auto _ : st) {
        const bench_pair& p = s->known[i++ % s->known.size()];
        if (!sqlite_once_save(path, i, i, i, i, 7, p.local.c_str(), p.remote.c_str())) st.SkipWithError("save failed");
    }
}

// Looks up known pairs only; the main table therefore shows a dash in the per-call column for
// unknown pairs.
void sqlite_once_lookup_known(benchmark::State& st, sized_store* s)
{
    std::string path = sqlite_path(s);
    std::size_t i = 0;
    for (auto _ : st) {
        const bench_pair& p = s->known[i++ % s->known.size()];
        std::uint64_t mod = 0, aux = 0, size = 0, cur = 0;
        if (!sqlite_once_lookup(path, p.local.c_str(), p.remote.c_str(), &mod, &aux, &size, &cur))
            st.SkipWithError("wrong lookup result");
    }
}

// Declared here because peer_lookups uses both helpers ahead of their definitions.
double median_of(std::vector<double> v);
double lookup_us(const bench_pair& p);

// The same calls at the level clients run (1, the default): each line a
// call has to say goes to the store's log.
void kelo_save_known_logged(benchmark::State& st, sized_store* s)
{
    // Set around the whole benchmark and put back to -1, the level main chose. The inner function
    // returns normally even after SkipWithError, so the level is restored on that path too.
    set_upload_db_log_level(1);
    kelo_save_known(st, s);
    set_upload_db_log_level(-1);
}

void kelo_save_new_logged(benchmark::State& st, sized_store* s)
{
    set_upload_db_log_level(1);
    kelo_save_new(st, s);
    set_upload_db_log_level(-1);
}

// Wraps kelo_lookup unchanged, so the level1 and level-1 rows differ in the log level alone.
void kelo_lookup_logged(benchmark::State& st, sized_store* s, int known)
{
    set_upload_db_log_level(1);
    kelo_lookup(st, s, known);
    set_upload_db_log_level(-1);
}

// A line as long as a found lookup's, written by the library and by the
// bare calls (the same bytes, to a log of its own).
const char log_text[] = "RECORD FOUND D:\\Users\\s.okafor\\Documents\\Projects\\2024\\quarterly report (final).docx "
                        "==> /backup/s.okafor/Documents/Projects/2024/quarterly report (final).docx, "
                        "hash:|2286911100_0986580380_1024| at ofs 128004";

void kelo_log_line(benchmark::State& st, sized_store* s)
{
    use(s);
    // Widens the text character by character, which holds because it is plain ASCII; the - 1
    // leaves out the terminating zero.
    bench_wide line(log_text, log_text + sizeof log_text - 1);
    for (auto _ : st)
        if (!kelo_write_db_logstring(line.c_str())) st.SkipWithError("log line failed");
}

void floor_log(benchmark::State& st, sized_store* s)
{
    // In the store's directory, so the bare calls write to the same file system as the library's
    // log.
    std::string path = (s->dir / "floor_log.txt").string();
    // The newline is added here because floor_log_line gets the exact bytes to write.
    std::string text = std::string(log_text) + "\n";
    for (auto _ : st)
        if (!floor_log_line(path, text.data(), text.size())) st.SkipWithError("log line failed");
}

// Lookups right after another process saved: each iteration the peer saves
// a pair (new, or a known one), then this process's next lookup of a known
// pair is timed; counter "next" holds the median of the four after it.
bench_peer peers[3];
// Global, so that new pairs go on counting across repetitions and stores: the first is 5000000000,
// and no repetition saves one again as new.
std::uint64_t next_peer_pair = 5000000000ULL;

// Uses manual time: only the first lookup after each peer save is reported, and the wait for the
// peer stays outside the figure. The iteration does five lookups in all, one timed and four kept
// for the counter.
void peer_lookups(benchmark::State& st, sized_store* s, int new_pair)
{
    use(s);
    // The index comes from pointer arithmetic, so s must point into stores, as main's registration
    // does.
    bench_peer* peer = &peers[s - stores];
    std::mt19937_64 rng(static_cast<std::uint64_t>(s->pairs) + 17);
    std::vector<double> next;
    std::size_t i = 0;
    for (auto _ : st) {
        // For known saves the peer gets a number below pairs, which build() stored, so that the
        // store does not grow.
        std::uint64_t n = new_pair ? next_peer_pair++ : rng() % static_cast<std::uint64_t>(s->pairs);
        if (!peer_save(peer, n)) {
            st.SkipWithError("peer save failed");
            break;
        }
        // lookup_us gives microseconds, while SetIterationTime takes seconds.
        st.SetIterationTime(lookup_us(s->known[i++ % s->known.size()]) / 1e6);
        for (int k = 0; k < 4; k++) next.push_back(lookup_us(s->known[i++ % s->known.size()]));
    }
    // With 200 iterations this is the median of 800 lookups. It is 0 when the first peer save
    // failed and nothing was collected.
    st.counters["next"] = median_of(next);
}

// Steady lookups while the store files' times lie a day in the future.
void kelo_lookup_future(benchmark::State& st, sized_store* s)
{
    use(s);
    struct timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec += 86400;
    t[1] = t[0];
    for (const char* name : {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db"})
        utimensat(AT_FDCWD, (s->dir / name).c_str(), t, 0);
    kelo_lookup(st, s, 1);
    // A null time argument stamps the files with the current time, so benchmarks that run later on
    // this store do not start from future times.
    for (const char* name : {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db"})
        utimensat(AT_FDCWD, (s->dir / name).c_str(), nullptr, 0);
}

// Writes a 4-byte header and then whole records of filler: 128 bytes per upload, 80 per TOC entry
// and 8272 per name. The position helpers below rely on these sizes. Each stream is a temporary,
// closed at the end of its statement, so the files are complete before any benchmark opens them.
void make_floor_files()
{
    floor_set.dir = base_dir / "floor";
    fs::create_directories(floor_set.dir);
    const char header[4] = {'\xcc', '\xaa', '\xff', '\xaa'};
    std::ofstream(floor_set.dir / "KELO_UPLOAD_DB.db", std::ios::binary).write(header, 4)
        << std::string(128 * floor_records, 'u');
    std::ofstream(floor_set.dir / "KELO_UPLOAD_TOC.db", std::ios::binary).write(header, 4)
        << std::string(80 * floor_records, 't');
    std::ofstream(floor_set.dir / "KELO_UPLOAD_NAMES.db", std::ios::binary).write(header, 4)
        << std::string(8272 * floor_names, 'n');
    // The fourth path names a file that is not created here, as the benchmark's local files do not
    // exist either.
    floor_set.store =
        floor_store{(floor_set.dir / "KELO_UPLOAD_DB.db").string(), (floor_set.dir / "KELO_UPLOAD_TOC.db").string(),
                    (floor_set.dir / "KELO_UPLOAD_NAMES.db").string(), (floor_set.dir / "absent.txt").string()};
}

// Takes no store, so the figures registered for the three sizes all come from the same floor
// files.
void floor_new(benchmark::State& st)
{
    for (auto _ : st)
        if (!floor_save_new(&floor_set.store)) st.SkipWithError("write failed");
}

// The i-th known pair of the floor's files: TOC, upload and name positions.
std::int64_t toc_at(std::int64_t i)
{
    // Skips the header and wraps at 4096 records: i = 1 gives 84, and i = 4096 gives 4 again.
    return 4 + 80 * (i % floor_records);
}
std::int64_t db_at(std::int64_t i)
{
    return 4 + 128 * (i % floor_records);
}
std::int64_t names_at(std::int64_t i)
{
    // Steps over two name records at a time: i = 1 gives 16548 and i = 256 wraps to 4. The last
    // pair starts at 4218724 and ends exactly at the file's end, 4235268.
    return 4 + 8272 * 2 * (i % (floor_names / 2));
}

// One i yields all three positions, but the names wrap after 256 steps and the other two after
// 4096.
void floor_known(benchmark::State& st)
{
    std::int64_t i = 0;
    for (auto _ : st) {
        if (!floor_save_known(&floor_set.store, toc_at(i), db_at(i), names_at(i))) st.SkipWithError("write failed");
        i++;
    }
}

void floor_lookup(benchmark::State& st)
{
    std::int64_t i = 0;
    for (auto _ : st) {
        if (!floor_lookup_known(&floor_set.store, toc_at(i), db_at(i), names_at(i))) st.SkipWithError("read failed");
        i++;
    }
}

// Drops the store files' pages from the page cache (the whole cache needs
// privileges the benchmark should not use). 1 when the system took it.
int drop_store_pages(const fs::path& dir)
{
    int all = 1;
    for (const char* name : {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db"}) {
        int fd = ::open((dir / name).c_str(), O_RDONLY);
        // A store file that cannot be opened counts as not dropped, so the caller reports no cold
        // figure.
        if (fd < 0) return 0;
        // Dirty pages are not discarded by the advice below, so recent saves must reach the disk
        // first. The length 0 in that call means up to the end of the file.
        fdatasync(fd);
        all = all && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
        ::close(fd);
    }
    return all;
}

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and index 2 yields 3. An empty list gives 0, which
// the tables treat as no figure.
double median_of(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times one lookup and ignores its result; callers use it for figures alone, not to check that the
// pair was found.
double lookup_us(const bench_pair& p)
{
    auto t0 = std::chrono::steady_clock::now();
    std::uint64_t mod = 0, aux = 0, size = 0, cur = 0;
    kelo_lookup_upload_record_l(p.local.c_str(), p.remote.c_str(), &mod, &aux, &size, &cur);
    return seconds_since(t0) * 1e6;
}

// Another client's lookups of a known pair, a millisecond apart, until the
// parent closes stop_fd's other end; prints the longest to out_fd.
void lookups_until_stopped(const fs::path& dir, int pairs, int ready_fd, int stop_fd, int out_fd)
{
    // Prepared after the fork, in the child, which points its own copy of the library at the
    // store.
    bench_wide dir_w = wide_of(dir);
    set_upload_db_config_dir(dir_w.c_str());
    bench_pair p = bench_make_pair(static_cast<std::uint64_t>(pairs / 3));
    lookup_us(p); // its own first call, before the save starts
    // One byte tells the parent that the first lookup is over, so the save is not started against
    // a reader still warming up.
    if (write(ready_fd, "r", 1) != 1) _exit(1);
    double longest = 0;
    int n = 0;
    for (;;) {
        // A timeout of 0 only asks. When the parent closes the other end, poll reports a hang-up
        // and returns above 0 although no byte was sent. This needs the child's own copy of that
        // end closed, which contended_save does right after the fork.
        struct pollfd pf = {stop_fd, POLLIN, 0};
        if (poll(&pf, 1, 0) > 0) break;
        longest = std::max(longest, lookup_us(p));
        n++;
        // A client between two questions; back to back, lookups would keep
        // a save's lock from ever being free.
        usleep(1000);
    }
    char line[64];
    int len = std::snprintf(line, sizeof line, "%.3f %d\n", longest, n);
    if (write(out_fd, line, static_cast<std::size_t>(len)) != len) _exit(1);
    // Ends the child without running exit handlers or flushing stdio buffers copied from the
    // parent.
    _exit(0);
}

// A first save of a new pair with another process looking a known pair up
// all the while. Prints the save's time and the longest lookup.
int contended_save(const fs::path& dir, int pairs, std::uint64_t n, int cold)
{
    // Three pipes: ready and out carry data from child to parent, and stop carries only its own
    // closing, from parent to child.
    int ready[2], stop[2], out[2];
    if (pipe(ready) != 0 || pipe(stop) != 0 || pipe(out) != 0) return 1;
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        close(ready[0]);
        close(stop[1]);
        close(out[0]);
        lookups_until_stopped(dir, pairs, ready[1], stop[0], out[1]);
    }
    // The parent must give up its copies of the child's write ends; otherwise the reads below
    // would wait forever if the child died, instead of seeing end of file.
    close(ready[1]);
    close(stop[0]);
    close(out[1]);
    bench_wide dir_w = wide_of(dir);
    set_upload_db_config_dir(dir_w.c_str());
    char c;
    if (read(ready[0], &c, 1) != 1) return 1;
    // After the ready byte, because the reader's own first lookup would bring the pages back in.
    if (cold) drop_store_pages(dir);
    auto t0 = std::chrono::steady_clock::now();
    int ok = save_pair(bench_make_pair(n), n);
    double us = seconds_since(t0) * 1e6;
    // After the clock has been read, so the reader runs during the whole save and stopping it is
    // not timed.
    close(stop[1]);
    char line[64] = {0};
    // Leaves the last byte zero, so the text is terminated for sscanf.
    ssize_t got = read(out[0], line, sizeof line - 1);
    int status = 0;
    // The child has already written its line and exits next; waiting here keeps it from lingering
    // as a zombie.
    waitpid(pid, &status, 0);
    double longest = 0;
    int lookups = 0;
    if (got <= 0 || std::sscanf(line, "%lf %d", &longest, &lookups) != 2) return 1;
    // Three fields, which first_call reads as the time, counter a and counter b.
    std::printf("%.3f %.3f %d\n", us, longest, lookups);
    return ok ? 0 : 1;
}

// The first call of a fresh process. The child times only the call (or the
// bare reads) and prints microseconds; process start is not counted. After
// a first call, "after" ops time steady calls of other known pairs, whose
// pages that first call may not have brought in.
int first_call_child(int argc, char** argv)
{
    // Expects op, directory, number and cold flag after --first-call, in the order first_call
    // writes them. Exit code 2 marks a bad command, and 1 a call that failed.
    if (argc < 6) return 2;
    std::string op = argv[2];
    fs::path dir = argv[3];
    int cold = std::strcmp(argv[5], "1") == 0;
    bench_wide dir_w = wide_of(dir);
    std::string toc = (dir / "KELO_UPLOAD_TOC.db").string(), names = (dir / "KELO_UPLOAD_NAMES.db").string();
    set_upload_db_log_level(-1);
    std::uint64_t n = std::strtoull(argv[4], nullptr, 10);
    // Recovers the store's size from either form of number: 20000 stays 20000, and 9000000000 *
    // 1000000000 + 20000 also leaves 20000.
    int pairs = static_cast<int>(n % fresh_base);
    // Branches off before the library is pointed at the store, because contended_save forks first
    // and each process then does that for itself.
    if (op == "contended") return contended_save(dir, pairs, n, cold);
    set_upload_db_config_dir(dir_w.c_str());
    // For operations on a known pair n is the store's size, so n / 2 is a stored one: 20000 gives
    // pair 10000. New saves use n itself. The pair is made before the clock starts.
    bench_pair p = bench_make_pair(op == "save_new" || op == "after" ? n : n / 2);
    auto t0 = std::chrono::steady_clock::now();
    int ok;
    if (op == "lookup") {
        std::uint64_t mod = 0, aux = 0, size = 0, cur = 0;
        ok = kelo_lookup_upload_record_l(p.local.c_str(), p.remote.c_str(), &mod, &aux, &size, &cur);
    } else if (op == "save_new" || op == "after" || op == "save_known") {
        ok = save_pair(p, n);
    } else if (op == "toc_read") {
        // An empty or unreadable file counts as a failure, not as a very fast read.
        ok = floor_read_whole(toc) > 0;
    } else if (op == "seq_read") {
        ok = floor_read_whole(toc) > 0 && floor_read_whole(names) > 0;
    } else {
        return 2;
    }
    double us = seconds_since(t0) * 1e6;
    // Only "after" goes on to steady calls; the other operations print a single field.
    if (op != "after") {
        std::printf("%.3f\n", us);
        return ok ? 0 : 1;
    }
    // Steady calls right after that first one.
    std::mt19937_64 rng(n);
    // 200 lookups and then 200 saves, each timed alone, so that the median hides a few slow ones
    // that still have pages to bring in.
    std::vector<double> lookups, saves;
    for (int i = 0; i < 200; i++)
        lookups.push_back(lookup_us(bench_make_pair(rng() % static_cast<std::uint64_t>(pairs))));
    for (int i = 0; i < 200; i++) {
        auto t1 = std::chrono::steady_clock::now();
        save_pair(bench_make_pair(rng() % static_cast<std::uint64_t>(pairs)), static_cast<std::uint64_t>(i));
        saves.push_back(seconds_since(t1) * 1e6);
    }
    std::printf("%.3f %.3f %.3f\n", us, median_of(lookups), median_of(saves));
    return ok ? 0 : 1;
}

// Absolute path of this binary, set at the start of main; first_call builds its command from it.
std::string self_path;
// Multiplied by fresh_base this makes about 9e18, which still fits an unsigned 64-bit number
// (about 1.8e19). It moves on with each new-pair process, so no two of them save the same pair.
std::uint64_t next_first_save = 9000000000ULL;

// The arguments of one first-call benchmark. Both pointers are kept until it runs: op points to a
// string literal and store into the global array.
struct first_case {
    sized_store* store;
    const char* op;
    int cold;
};

// Runs one child process per iteration and reports the time the child measured, so the cost of
// popen, the shell and process start is left out.
void first_call(benchmark::State& st, first_case c)
{
    int is_new =
        std::strcmp(c.op, "save_new") == 0 || std::strcmp(c.op, "after") == 0 || std::strcmp(c.op, "contended") == 0;
    std::vector<double> extra[3];
    for (auto _ : st) {
        // The contended run drops the pages itself, once its reader is up.
        if (c.cold && std::strcmp(c.op, "contended") != 0 && !drop_store_pages(c.store->dir)) {
            st.SkipWithError("the system keeps the pages: no cold figure");
            break;
        }
        // A new pair's number carries the store's size below fresh_base.
        std::uint64_t n = is_new ? (next_first_save++) * fresh_base + static_cast<std::uint64_t>(c.store->pairs)
                                 : static_cast<std::uint64_t>(c.store->pairs);
        // The quotes keep paths with spaces in one piece when the shell splits the command.
        std::string cmd = "'" + self_path + "' --first-call " + c.op + " '" + c.store->dir.string() + "' " +
                          std::to_string(n) + (c.cold ? " 1" : " 0");
        std::FILE* out = popen(cmd.c_str(), "r");
        // -1 marks a time that was not read. The checks below want at least one field and exit
        // code 0, so a child that printed a time but whose call failed is not counted either.
        double us = -1, a = 0, b = 0;
        int fields = out ? std::fscanf(out, "%lf %lf %lf", &us, &a, &b) : 0;
        int rc = out ? pclose(out) : -1;
        if (fields < 1 || us < 0 || rc != 0) {
            st.SkipWithError("first call failed");
            break;
        }
        st.SetIterationTime(us / 1e6);
        if (fields >= 2) extra[0].push_back(a);
        if (fields >= 3) extra[1].push_back(b);
    }
    // Each run's own figures, kept as medians of this repetition's one run.
    if (!extra[0].empty()) st.counters["a"] = median_of(extra[0]);
    if (!extra[1].empty()) st.counters["b"] = median_of(extra[1]);
}

// Keeps each benchmark's median real time, in microseconds, and the
// medians of its counters.
std::map<std::string, double> medians;
// Keyed by benchmark name, "#" and counter name, such as "peer/new_save/20000#next"; counter_at
// builds the same key.
std::map<std::string, double> counter_medians;

// Passes all results on to the console report and keeps only the median aggregates for the tables.
class median_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                // function_name is the registered name without the suffixes for iterations and
                // repetitions, so at() finds it by the name main gave. The time comes in the
                // benchmark's own unit: 2.5 µs is divided by 1e6 into seconds, then multiplied
                // back to 2.5.
                medians[r.run_name.function_name] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e6;
                for (const auto& c : r.counters) counter_medians[r.run_name.function_name + "#" + c.first] = c.second;
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

// For functions that take only the store. The fixed iteration count also bounds how many new pairs
// one repetition saves.
void add(const std::string& name, int iters, void (*fn)(benchmark::State&, sized_store*), sized_store* s)
{
    benchmark::RegisterBenchmark(name.c_str(), fn, s)
        ->Iterations(iters)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
}

void add_floor(const std::string& name, int iters, void (*fn)(benchmark::State&))
{
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->Iterations(iters)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
}

// Like add, with the extra argument that tells known from unknown pairs; the iteration count is
// the common one.
void add_lookup(const std::string& name, void (*fn)(benchmark::State&, sized_store*, int), sized_store* s, int known)
{
    benchmark::RegisterBenchmark(name.c_str(), fn, s, known)
        ->Iterations(iterations)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
}

// Takes the text after the colon and the space that follows it. Systems whose cpuinfo has no such
// line yield "unknown".
std::string cpu_model()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown";
}

// Returns 0 for a benchmark that did not run, for instance one left out by a filter flag; the
// printers use that to skip a row or show a dash.
double at(const std::string& name)
{
    auto it = medians.find(name);
    return it == medians.end() ? 0 : it->second;
}

double counter_at(const std::string& name, const char* counter)
{
    auto it = counter_medians.find(name + "#" + counter);
    return it == counter_medians.end() ? 0 : it->second;
}

// Returns 0 instead of dividing when the reference is missing, so the tables never show inf or
// nan.
double ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

// Prints three tables from the first/ benchmarks and leaves out rows without a time, such as cold
// ones where the system kept the pages.
void print_first_table()
{
    std::printf("\n| first call of a process | pairs | cache | KELO µs | bare floor µs | KELO / floor |\n");
    std::printf("|---|---:|---|---:|---:|---:|\n");
    struct row {
        const char* op;
        const char* floor;
        const char* shown;
    };
    // Pairs each operation with the read taken as its floor: new-pair saves are set against both
    // files, the other two against the TOC file alone.
    const row rows[] = {
        {"lookup", "toc_read", "first lookup / read of the TOC file"},
        {"save_known", "toc_read", "first known-pair save / read of the TOC file"},
        {"save_new", "seq_read", "first new-pair save / read of the TOC and names files"},
    };
    for (int cold = 0; cold < 2; cold++)
        for (const row& r : rows)
            for (int size : first_sizes) {
                std::string tail = std::string(cold ? "/cold/" : "/warm/") + std::to_string(size);
                double k = at(std::string("first/") + r.op + tail);
                double fl = at(std::string("first/") + r.floor + tail);
                if (k <= 0) continue;
                std::printf("| %s | %d | %s | %.0f | %.0f | %.2f |\n", r.shown, size, cold ? "dropped" : "warm", k, fl,
                            ratio(k, fl));
            }
    std::printf("\n| right after a first new-pair save | pairs | cache | first save µs | lookup µs | lookup / "
                "floor | known save µs | known save / floor |\n");
    std::printf("|---|---:|---|---:|---:|---:|---:|---:|\n");
    for (int cold = 0; cold < 2; cold++)
        for (int size : first_sizes) {
            std::string name = std::string("first/after") + (cold ? "/cold/" : "/warm/") + std::to_string(size);
            double k = at(name);
            if (k <= 0) continue;
            // These counters come from the "after" child: a is its median lookup and b its median
            // known-pair save. They are set against the floors of the steady benchmarks at the
            // same size.
            double l = counter_at(name, "a"), sv = counter_at(name, "b");
            std::string n = std::to_string(size);
            std::printf("| steady calls of other known pairs | %d | %s | %.0f | %.2f | %.2f | %.2f | %.2f |\n", size,
                        cold ? "dropped" : "warm", k, l, ratio(l, at("floor/lookup_known/" + n)), sv,
                        ratio(sv, at("floor/save_known/" + n)));
        }
    std::printf("\n| first new-pair save with another process looking up | pairs | cache | save µs | longest "
                "lookup µs | longest / save | lookups |\n");
    std::printf("|---|---:|---|---:|---:|---:|---:|\n");
    for (int cold = 0; cold < 2; cold++)
        for (int size : first_sizes) {
            std::string name = std::string("first/contended") + (cold ? "/cold/" : "/warm/") + std::to_string(size);
            double k = at(name);
            if (k <= 0) continue;
            double l = counter_at(name, "a"), count = counter_at(name, "b");
            std::printf("| a known pair, again and again | %d | %s | %.0f | %.0f | %.3f | %.0f |\n", size,
                        cold ? "dropped" : "warm", k, l, ratio(l, k), count);
        }
}

// The targets measured beside the steady calls: each figure against the
// reference run right before it.
void print_target_table()
{
    std::printf("\n| call | pairs | KELO µs | reference | reference µs | ratio |\n");
    std::printf("|---|---:|---:|---|---:|---:|\n");
    struct row {
        const char* name;
        const char* counter;
        const char* reference;
        const char* shown;
        const char* shown_reference;
    };
    // Names here lack the size, which is added below. A row with a counter shows that counter
    // instead of the benchmark's time, as the peer's "next" row does.
    const row rows[] = {
        {"kelo/log_line", nullptr, "floor/log_line", "log line (kelo_write_db_logstring)", "bare open, write, close"},
        {"level1/lookup_known", nullptr, "level-1/lookup_known", "lookup, known pair, level 1", "level -1"},
        {"level1/lookup_unknown", nullptr, "level-1/lookup_unknown", "lookup, unknown pair, level 1", "level -1"},
        {"level1/save_known", nullptr, "level-1/save_known", "save, known pair, level 1", "level -1"},
        {"level1/save_new", nullptr, "level-1/save_new", "save, new pair, level 1", "level -1"},
        {"peer/new_save", nullptr, "steady/lookup_known", "first lookup after a peer's new-pair save", "steady lookup"},
        {"peer/new_save", "next", "steady/lookup_known", "next four lookups after it (median)", "steady lookup"},
        {"peer/known_save", nullptr, "steady/lookup_known", "first lookup after a peer's known-pair save",
         "steady lookup"},
        {"future/lookup_known", nullptr, "steady/lookup_known", "lookup, store files' times a day ahead",
         "steady lookup"},
    };
    for (const row& r : rows)
        for (int size : first_sizes) {
            std::string n = "/" + std::to_string(size);
            double k = r.counter ? counter_at(r.name + n, r.counter) : at(r.name + n);
            double ref = at(r.reference + n);
            if (k <= 0) continue;
            std::printf("| %s | %d | %.2f | %s | %.2f | %.2f |\n", r.shown, size, k, r.shown_reference, ref,
                        ratio(k, ref));
        }
}

// Unlike the other two tables, prints each row even when a figure is missing; such figures appear
// as 0.00 or a dash.
void print_table()
{
    std::printf("\nMachine: %u processors, %s\n\n", std::thread::hardware_concurrency(), cpu_model().c_str());
    std::printf("| operation | pairs | KELO µs | floor µs | KELO / floor | SQLite µs | KELO / SQLite | SQLite per "
                "call µs | KELO / KELO at 1,000 |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const char* ops[] = {"save_new", "save_known", "lookup_known", "lookup_unknown"};
    const char* shown[] = {"save, new pair", "save, known pair", "lookup, known pair", "lookup, unknown pair"};
    for (int o = 0; o < 4; o++) {
        for (int size : store_sizes) {
            std::string n = std::to_string(size);
            double k = at(std::string("kelo/") + ops[o] + "/" + n);
            double q = at(std::string("sqlite/") + ops[o] + "/" + n);
            double q1 = at(std::string("sqlite_per_call/") + ops[o] + "/" + n);
            // The library's own time at 1,000 pairs, so the last column shows how the cost grows
            // with the store and reads 1.00 in the first row of each operation.
            double base = at(std::string("kelo/") + ops[o] + "/1000");
            // The first three operations have a floor; unknown lookups have none and get a dash.
            double fl = o < 3 ? at(std::string("floor/") + ops[o] + "/" + n) : 0;
            std::printf("| %s | %s | %.2f |", shown[o], n.c_str(), k);
            if (fl > 0)
                std::printf(" %.2f | %.2f |", fl, k / fl);
            else
                std::printf(" – | – |");
            std::printf(" %.2f | %.2f |", q, ratio(k, q));
            if (q1 > 0)
                std::printf(" %.2f |", q1);
            else
                std::printf(" – |");
            std::printf(" %.2f |\n", ratio(k, base));
        }
    }
}

} // namespace

// Sets up the stores, floor files and peers, registers the benchmarks, runs them in that order,
// prints the tables and cleans up. Registration order matters, as operations and their references
// are placed close together and cold runs come last.
int main(int argc, char** argv)
{
    // Comes before all setup: a child must neither build stores nor hand its arguments to the
    // benchmark library.
    if (argc > 1 && std::strcmp(argv[1], "--first-call") == 0) return first_call_child(argc, argv);
    self_path = fs::canonical("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    // The random number keeps two runs at the same time apart.
    base_dir = fs::temp_directory_path() / ("kelo_bench_" + std::to_string(std::random_device{}()));
    fs::remove_all(base_dir);
    fs::create_directories(base_dir);
    // Nothing is logged: the benchmark's local files do not exist, and every
    // lookup would log that.
    set_upload_db_log_level(-1);
    // Before the peers start and the benchmarks are registered, as both use the directories and
    // sizes set here.
    for (int i = 0; i < 3; i++) build(&stores[i], store_sizes[i]);
    make_floor_files();
    for (int i = 0; i < 3; i++)
        if (!peer_start(&peers[i], stores[i].dir.string())) std::fprintf(stderr, "peer %d did not start\n", i);

    // By reference, because the addresses are kept in the registrations; a copy would be gone by
    // the time they run.
    for (sized_store& s : stores) {
        std::string n = "/" + std::to_string(s.pairs);
        // Each operation right after its floor, so that both meet the same
        // load on a shared machine.
        add_floor("floor/save_new" + n, new_pair_iterations, floor_new);
        add("kelo/save_new" + n, new_pair_iterations, kelo_save_new, &s);
        add_floor("floor/save_known" + n, iterations, floor_known);
        add("kelo/save_known" + n, iterations, kelo_save_known, &s);
        add_floor("floor/lookup_known" + n, iterations, floor_lookup);
        add_lookup("kelo/lookup_known" + n, kelo_lookup, &s, 1);
        add_lookup("kelo/lookup_unknown" + n, kelo_lookup, &s, 0);
        add("sqlite/save_new" + n, new_pair_iterations, sqlite_save_new, &s);
        add("sqlite/save_known" + n, iterations, sqlite_save_known, &s);
        add_lookup("sqlite/lookup_known" + n, sqlite_lookup, &s, 1);
        add_lookup("sqlite/lookup_unknown" + n, sqlite_lookup, &s, 0);
        add("sqlite_per_call/save_new" + n, new_pair_iterations, sqlite_once_save_new, &s);
        add("sqlite_per_call/save_known" + n, iterations / 4, sqlite_once_save_known, &s);
        add("sqlite_per_call/lookup_known" + n, iterations / 4, sqlite_once_lookup_known, &s);
        // The 1,000-pair store stops here: the target and first-call tables begin at 20,000.
        if (s.pairs < first_sizes[0]) continue;
        // Measured again, apart from the kelo/ runs above, so that each logged run has an unlogged
        // one right before it.
        add_lookup("level-1/lookup_known" + n, kelo_lookup, &s, 1);
        add_lookup("level1/lookup_known" + n, kelo_lookup_logged, &s, 1);
        add_lookup("level-1/lookup_unknown" + n, kelo_lookup, &s, 0);
        add_lookup("level1/lookup_unknown" + n, kelo_lookup_logged, &s, 0);
        add("level-1/save_known" + n, iterations, kelo_save_known, &s);
        add("level1/save_known" + n, iterations, kelo_save_known_logged, &s);
        add("level-1/save_new" + n, new_pair_iterations, kelo_save_new, &s);
        add("level1/save_new" + n, new_pair_iterations, kelo_save_new_logged, &s);
        add("floor/log_line" + n, iterations, floor_log, &s);
        add("kelo/log_line" + n, iterations, kelo_log_line, &s);
        for (int new_pair = 0; new_pair < 2; new_pair++)
            benchmark::RegisterBenchmark(((new_pair ? "peer/new_save" : "peer/known_save") + n).c_str(), peer_lookups,
                                         &s, new_pair)
                ->Iterations(new_pair_iterations)
                ->Repetitions(repetitions)
                ->UseManualTime()
                ->ReportAggregatesOnly(true)
                ->Unit(benchmark::kMicrosecond);
        add_lookup("steady/lookup_known" + n, kelo_lookup, &s, 1);
        add("future/lookup_known" + n, iterations, kelo_lookup_future, &s);
    }
    // First calls: warm (the store's pages are cached from its build), then
    // with the store's pages dropped before each run.
    for (int cold = 0; cold < 2; cold++)
        for (sized_store& s : stores) {
            if (s.pairs < first_sizes[0]) continue;
            // Each read that serves as a floor is placed among the calls compared with it, so both
            // meet a similar load.
            for (const char* op : {"lookup", "toc_read", "save_known", "save_new", "seq_read", "after", "contended"}) {
                std::string name = std::string("first/") + op + (cold ? "/cold/" : "/warm/") + std::to_string(s.pairs);
                benchmark::RegisterBenchmark(name.c_str(), first_call, first_case{&s, op, cold})
                    ->Iterations(1)
                    ->Repetitions(cold ? 5 : repetitions)
                    ->UseManualTime()
                    ->ReportAggregatesOnly(true)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    median_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_table();
    print_target_table();
    print_first_table();

    // Peers end and connections close before their directories are removed.
    for (bench_peer& p : peers) peer_stop(&p);
    for (sized_store& s : stores) sqlite_store_close(&s.sql);
    std::error_code ec;
    // With an error code, a removal that fails does not throw and cannot turn a finished run into
    // a crash.
    fs::remove_all(base_dir, ec);
    benchmark::Shutdown();
    return 0;
}
