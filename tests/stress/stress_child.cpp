// A client process for the stress and crash tests. It uses the library only
// through its public header, as an application does.
//
//   stress_child save <dir> <worker> <seed>
//       saves the worker's distinct pairs and all shared pairs in a shuffled
//       order, with lookups in between; prints "saves N lookups M failures F"
//       and exits 0 when every save returned 1 and every lookup of a pair
//       it had saved found a value one of that pair's saves wrote.
//   stress_child crash <dir> <child> <report-file>
//       saves the child's pairs one after another and appends the index of
//       each save that returned 1 to the report file before going on, until
//       it has saved them all or is killed.
//   stress_child lines <dir> <worker> <count>
//       writes count client lines "worker W line N" to the shared log and
//       exits 0 when every write returned 1.
#include "KELODesktopDB.h"
#include "stress_pairs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

std::basic_string<kelo_wide> wide(const std::string& utf8)
{
    std::u16string u = std::filesystem::u8path(utf8).u16string();
    return std::basic_string<kelo_wide>(u.begin(), u.end());
}

int save(const std::string& local, const std::string& remote, std::uint64_t aux1)
{
    return kelo_save_upload_record_for(1, mod_time_for(aux1), 1 + (aux1 & 0xFFFF), aux1, ~aux1, wide(local).c_str(),
                                       remote.c_str());
}

// 1 found, 0 not found; the stored values through the pointers.
int lookup(const std::string& local, const std::string& remote, std::uint64_t* aux1, std::uint64_t* mod)
{
    std::uint64_t size = 0, cur = 0;
    return kelo_lookup_upload_record_l(wide(local).c_str(), remote.c_str(), mod, aux1, &size, &cur);
}

void configure(const std::string& dir)
{
    // Only failures are logged, so that the test can tell there were none.
    set_upload_db_log_level(0);
    set_upload_db_config_dir(wide(dir).c_str());
}

int run_save(const std::string& dir, int worker, unsigned seed)
{
    configure(dir);
    std::mt19937 rng(seed);
    // Distinct pairs are 0..499, shared ones 1000 + j.
    std::vector<int> order;
    for (int i = 0; i < STRESS_DISTINCT; i++) order.push_back(i);
    for (int j = 0; j < STRESS_SHARED; j++) order.push_back(1000 + j);
    std::shuffle(order.begin(), order.end(), rng);

    std::vector<int> saved;
    int saves = 0, lookups = 0, failures = 0;
    for (std::size_t n = 0; n < order.size(); n++) {
        int op = order[n];
        int ok = op < 1000
                     ? save(stress_local(dir, worker, op), stress_remote(op), distinct_aux1(worker, op))
                     : save(shared_local(dir, op - 1000), shared_remote(op - 1000), shared_aux1(worker, op - 1000));
        saves++;
        if (ok != 1) {
            std::fprintf(stderr, "worker %d: save of %d returned %d\n", worker, op, ok);
            failures++;
        }
        if (op < 1000) saved.push_back(op);
        if (n % 3 != 0 || saved.empty()) continue;

        // One of its own pairs, which must hold exactly what it wrote, and a
        // shared one, which may not be there yet.
        std::uint64_t aux1 = 0, mod = 0;
        int i = saved[rng() % saved.size()];
        lookups++;
        if (lookup(stress_local(dir, worker, i), stress_remote(i), &aux1, &mod) != 1 ||
            aux1 != distinct_aux1(worker, i) || mod != mod_time_for(aux1)) {
            std::fprintf(stderr, "worker %d: lookup of %d wrong\n", worker, i);
            failures++;
        }
        int j = static_cast<int>(rng() % STRESS_SHARED);
        lookups++;
        aux1 = mod = 0;
        if (lookup(shared_local(dir, j), shared_remote(j), &aux1, &mod) == 1 &&
            (!is_shared_value(aux1, j) || mod != mod_time_for(aux1))) {
            std::fprintf(stderr, "worker %d: shared lookup of %d wrong\n", worker, j);
            failures++;
        }
    }
    std::printf("saves %d lookups %d failures %d\n", saves, lookups, failures);
    return failures == 0 ? 0 : 1;
}

int run_crash(const std::string& dir, int child, const char* report_path)
{
    configure(dir);
    std::FILE* report = std::fopen(report_path, "a");
    if (!report) return 2;
    for (int i = 0; i < CRASH_PAIRS_PER_CHILD; i++) {
        if (save(crash_local(dir, child, i), crash_remote(i), crash_aux1(child, i)) != 1) {
            std::fprintf(stderr, "child %d: save of %d failed\n", child, i);
            return 1;
        }
        // In the system's hands before the next save starts: a kill from here
        // on cannot take the report back.
        std::fprintf(report, "%d\n", i);
        std::fflush(report);
    }
    std::fclose(report);
    return 0;
}

int run_lines(const std::string& dir, int worker, int count)
{
    configure(dir);
    int failures = 0;
    for (int n = 0; n < count; n++) {
        std::string line = "worker " + std::to_string(worker) + " line " + std::to_string(n);
        if (kelo_write_db_logstring(wide(line).c_str()) != 1) failures++;
    }
    if (failures) std::fprintf(stderr, "worker %d: %d lines not written\n", worker, failures);
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> a(argv, argv + argc);
    if (argc == 5 && a[1] == "save")
        return run_save(a[2], std::atoi(argv[3]), static_cast<unsigned>(std::atoi(argv[4])));
    if (argc == 5 && a[1] == "crash") return run_crash(a[2], std::atoi(argv[3]), argv[4]);
    if (argc == 5 && a[1] == "lines") return run_lines(a[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr, "usage: stress_child save <dir> <worker> <seed> | crash <dir> <child> <report-file> | "
                         "lines <dir> <worker> <count>\n");
    return 2;
}
