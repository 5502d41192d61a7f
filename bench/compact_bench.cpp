// kelodb compact's cost at 20,000 and 100,000 pairs beside a plain flushed
// copy of the same three files, in one run: the whole compaction, and the
// part of it under the exclusive lock (what other clients wait for).
#include "paths.h"

#include "boundary/config.h"
#include "platform/platform.h"
#include "maintenance/compact.h"
#include "maintenance/store_repair.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace {

const int sizes[] = {20000, 100000};

// One store under test. The wide form of its directory is kept because the library's directory is
// set again before each compact run.
struct bench_store {
    int pairs;
    fs::path dir;
    std::basic_string<kelo_wide> dir_w;
};

fs::path base_dir;
// Global because the registered benchmarks hold pointers to these stores and run after the
// registering loop has ended.
bench_store stores[2];

std::basic_string<kelo_wide> wide_of(const fs::path& p)
{
    std::u16string u = p.u16string();
    return std::basic_string<kelo_wide>(u.begin(), u.end());
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Every pair saved once, each with two paths of its own: a compaction keeps
// and copies all of it, its dearest case.
void build(bench_store* s, int pairs)
{
    s->pairs = pairs;
    s->dir = base_dir / ("store_" + std::to_string(pairs));
    fs::create_directories(s->dir);
    s->dir_w = wide_of(s->dir);
    // The library works on one directory at a time, so this must come before the saves that fill
    // the store.
    set_upload_db_config_dir(s->dir_w.c_str());
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < pairs; i++) {
        bench_pair p = bench_make_pair(static_cast<std::uint64_t>(i));
        kelo_save_upload_record_for(1, 2, 3, static_cast<std::uint64_t>(i), 5, p.local.c_str(), p.remote.c_str());
    }
    std::fprintf(stderr, "store of %d pairs built in %.1f s\n", pairs, seconds_since(t0));
}

// Copies the first size bytes of a file into a new one and flushes it.
void copy_flushed(const fs::path& from, const fs::path& to)
{
    // Copies in blocks of 1 MiB until a read returns 0 or less, and flushes before closing, so
    // that the time includes getting the data to disk. The target must be a new file; plain_copy
    // clears its directory first.
    int in = plat.open(wide_of(from).c_str(), PLAT_READ_ONLY);
    int out = plat.open(wide_of(to).c_str(), PLAT_CREATE_NEW);
    std::vector<unsigned char> buf(1 << 20);
    for (;;) {
        std::int64_t n = plat.read(in, buf.data(), buf.size());
        if (n <= 0) break;
        plat.write(out, buf.data(), static_cast<std::size_t>(n));
    }
    plat.sync(out);
    plat.close(out);
    plat.close(in);
}

// The clock covers the three flushed copies and the flush of their directory. Clearing and making
// the target lie outside it, which is why the time is reported by hand.
void plain_copy(benchmark::State& st, bench_store* s)
{
    for (auto _ : st) {
        fs::path to = s->dir / "copy";
        fs::remove_all(to);
        fs::create_directories(to);
        auto t0 = std::chrono::steady_clock::now();
        for (const char* f : {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db"})
            copy_flushed(s->dir / f, to / f);
        plat.sync_dir(wide_of(to).c_str());
        st.SetIterationTime(seconds_since(t0));
        fs::remove_all(to);
    }
}

// Callback for kelo_read_store: ctx is the kelo_compaction that compact set up, and the result
// tells whether the build succeeded.
int build_files(const kelo_examine_store* s, void* ctx)
{
    return kelo_is_ok(kelo_compact_build(s, {}, nullptr, nullptr, static_cast<kelo_compaction*>(ctx)));
}

// Callback for kelo_repair_under_lock. It must get the same kelo_compaction that build_files
// filled, as it commits what was built there.
int commit_files(kelo_examine_store* s, void* ctx)
{
    return kelo_is_ok(kelo_compact_commit(s, static_cast<kelo_compaction*>(ctx)));
}

void compact(benchmark::State& st, bench_store* s)
{
    // main builds both stores before a benchmark runs, which leaves the library on the larger one.
    // Without this line the 20,000-pair run would compact the wrong store.
    set_upload_db_config_dir(s->dir_w.c_str());
    double locked = 0;
    for (auto _ : st) {
        kelo_compaction c;
        kelo_compact_init(&c, 0);
        int built = 0, committed = 0;
        auto t0 = std::chrono::steady_clock::now();
        kelo_read_store(build_files, &c, &built);
        auto t1 = std::chrono::steady_clock::now();
        kelo_repair_under_lock(commit_files, &c, &committed);
        st.SetIterationTime(seconds_since(t0));
        // Counts from the end of the build, so it holds the wait for the lock as well as the
        // commit under it.
        locked += seconds_since(t1);
        // The done commit's file, which kelodb compact removes.
        std::error_code ec;
        fs::remove(s->dir / "KELO_UPLOAD_DB.db.compacting", ec);
        if (!built || !committed) st.SkipWithError("the compaction failed");
    }
    // The mean per iteration in milliseconds: 0.25 s over one iteration shows as 250.
    st.counters["exclusive_ms"] = benchmark::Counter(1000 * locked / static_cast<double>(st.iterations()));
    // The names and DB files as they stand after the compaction, in units of 1,000,000 bytes; the
    // TOC file is not counted.
    st.counters["store_MB"] = static_cast<double>(fs::file_size(s->dir / "KELO_UPLOAD_NAMES.db") +
                                                  fs::file_size(s->dir / "KELO_UPLOAD_DB.db")) /
                              1e6;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    base_dir = fs::temp_directory_path() / ("kelo_compact_bench_" + std::to_string(std::random_device{}()));
    fs::remove_all(base_dir);
    fs::create_directories(base_dir);
    set_upload_db_log_level(-1);
    // The stores are built before registration, since the benchmark names are made from the pair
    // counts that build sets.
    for (int i = 0; i < 2; i++) build(&stores[i], sizes[i]);
    for (bench_store& s : stores) {
        std::string n = "/" + std::to_string(s.pairs);
        // Each repetition is a single pass timed by the function itself, so three separate figures
        // come out for each benchmark.
        benchmark::RegisterBenchmark(("copy" + n).c_str(), plain_copy, &s)
            ->Iterations(1)
            ->Repetitions(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("compact" + n).c_str(), compact, &s)
            ->Iterations(1)
            ->Repetitions(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    fs::remove_all(base_dir, ec);
    benchmark::Shutdown();
    return 0;
}
