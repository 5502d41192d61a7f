// A whole client on real files: it makes a tree of files like a home
// folder's (names, sizes, times), saves a pair for every file, and after a
// restart looks every file up, touches 1% of them and looks every file up
// again. The same client runs on the library, on the bare system calls of
// each call (bench/io_floor.cpp) and on SQLite with one connection; each
// phase runs in a fresh process and times only the store's calls.
//   kelo_client_bench [FILES [ROUNDS]]     (default 28281 files, 3 rounds)
//   kelo_client_bench --phase save|check SYSTEM LEVEL TREE STORE  (one phase, run by the above)
#include "io_floor.h"
#include "paths.h"
#include "sqlite_store.h"

#include "KELODesktopDB.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// file_name draws from these four lists with the fixed moduli 8, 16, 16 and 10, which are their
// lengths. A list that grows or shrinks needs its modulus changed too, or entries go unused or an
// index runs past the end.
const char* const top[] = {"Documents", "Pictures", "Music", "Downloads", "Desktop", "Projects", ".config", "Videos"};
const char* const sub[] = {"2019",   "2020",       "2021",   "2022",  "2023",     "Urlaub Kroatien",
                           "Steuer", "Rechnungen", "src",    "notes", "Réunions", "drafts",
                           "Archiv", "old",        "photos", "build"};
const char* const stems[] = {"IMG_",   "Scan ",      "invoice-", "report ",  "notes_", "track",
                             "DSC",    "Übersicht ", "budget_v", "meeting ", "draft",  "main",
                             "README", "Lebenslauf", "backup-",  "export"};
const char* const exts[] = {".jpg", ".pdf", ".docx", ".txt", ".mp3", ".png", ".xlsx", ".cpp", ".md", ".zip"};

// A file's own name and place under the tree, from its number.
std::string file_name(std::uint64_t i, std::mt19937_64* rng)
{
    // The draws come one after another in a fixed order, so a generator in the same state gives
    // the same path again. One more or one fewer draw here would change the names, sizes and times
    // of the files that follow.
    std::string p = top[(*rng)() % 8];
    p += "/";
    p += sub[(*rng)() % 16];
    if ((*rng)() % 3 == 0) p += std::string("/") + sub[(*rng)() % 16];
    p += "/";
    p += stems[(*rng)() % 16];
    // No stem ends in a digit, so two different numbers cannot give the same file name, whatever
    // stems and folders are drawn.
    p += std::to_string(i);
    p += exts[(*rng)() % 10];
    return p;
}

// Makes the tree and its list (one relative path a line). Sizes are mostly
// small, some large (sparse); times spread over five years.
std::vector<std::string> make_tree(const fs::path& tree, int files)
{
    // The fixed seed gives the same names, sizes and times in every run with the same number of
    // files, so results of separate runs can be compared.
    std::mt19937_64 rng(42);
    std::vector<std::string> names;
    std::ofstream list(tree / "files.txt");
    for (int i = 0; i < files; i++) {
        std::string rel = file_name(static_cast<std::uint64_t>(i), &rng);
        fs::path full = tree / "home" / rel;
        fs::create_directories(full.parent_path());
        int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A file that cannot be created stays out of the list: run_phase gives up at the first
        // path it cannot stat.
        if (fd < 0) continue;
        // One file in ten draws a size below 64 MiB, the others one below 200,000 bytes. ftruncate
        // sets the length without writing data, so the tree takes little room where the file
        // system supports holes.
        std::uint64_t size = rng() % 10 == 0 ? rng() % (64ULL << 20) : rng() % 200000;
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) std::perror("ftruncate");
        struct timespec t[2];
        // The times are set after ftruncate, which would otherwise replace the modification time
        // with the current one.
        t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(1580000000 + rng() % (5ULL * 365 * 86400));
        t[0].tv_nsec = t[1].tv_nsec = static_cast<long>(rng() % 1000000000);
        futimens(fd, t);
        ::close(fd);
        names.push_back(rel);
        list << rel << "\n";
    }
    return names;
}

// The phases run in processes of their own, so they learn the names from files.txt. A file's place
// in the list is its index in both phases, and the floor's record offsets are worked out from that
// index.
std::vector<std::string> read_list(const fs::path& tree)
{
    std::vector<std::string> names;
    std::ifstream in(tree / "files.txt");
    std::string line;
    while (std::getline(in, line)) names.push_back(line);
    return names;
}

// Gives a time in ticks of 100 ns, the remainder below a tick dropped, with a constant added for
// the earlier epoch of Windows file times. For example, 1 s and 250 ns gives 10000000 + 2 +
// 116444736000000000 = 116444736010000002.
std::uint64_t file_time(const struct timespec& t)
{
    return static_cast<std::uint64_t>(t.tv_sec) * 10000000ULL + static_cast<std::uint64_t>(t.tv_nsec) / 100 +
           116444736000000000ULL;
}

typedef std::chrono::steady_clock clock_type;

double since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// One file in the forms the stores take. They are made before the first timed call, so that
// widening a path does not count as time spent in a store.
struct client_file {
    std::string path;
    bench_wide wide;
    std::string remote;
};

// The floor's store: files of the right sizes, records walked in order.
floor_store floor_files(const fs::path& store)
{
    return floor_store{(store / "KELO_UPLOAD_DB.db").string(), (store / "KELO_UPLOAD_TOC.db").string(),
                       (store / "KELO_UPLOAD_NAMES.db").string(), std::string()};
}

// floor_save_new opens its files without creating them and appends at their ends, so they must
// exist first. The four bytes put the first record at offset 4, which the lookup offsets in
// run_phase count on.
void make_floor_header(const fs::path& store)
{
    const char header[4] = {'\xcc', '\xaa', '\xff', '\xaa'};
    for (const char* name : {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db"})
        std::ofstream(store / name, std::ios::binary).write(header, 4);
}

// One phase in this process: prints seconds in the store's calls, and for
// "check" the seconds of the second pass and the changed files each pass found.
int run_phase(const std::string& phase, const std::string& system, int level, const fs::path& tree,
              const fs::path& store)
{
    std::vector<std::string> names = read_list(tree);
    std::vector<client_file> files;
    for (const std::string& rel : names) {
        std::string full = (tree / "home" / rel).string();
        files.push_back(client_file{full, bench_widen(full), "/backup/home/" + rel});
    }
    bench_wide dir_w = bench_widen(store.string());
    set_upload_db_config_dir(dir_w.c_str());
    set_upload_db_log_level(level);
    sqlite_store sql{};
    if (system == "sqlite" && !sqlite_store_open(&sql, (store / "sqlite.db").string())) return 1;
    floor_store fl = floor_files(store);
    // Done in the save phase alone: opening the files for this output empties them, and the check
    // phase needs the records in them.
    if (system == "floor" && phase == "save") make_floor_header(store);

    if (phase == "save") {
        double spent = 0;
        std::uint64_t now = 133500000000000000ULL;
        for (std::size_t i = 0; i < files.size(); i++) {
            struct stat st;
            // The client's own stat comes before the clock starts, so its cost is left out for all
            // systems alike.
            if (stat(files[i].path.c_str(), &st) != 0) return 1;
            std::uint64_t mod = file_time(st.st_mtim), size = static_cast<std::uint64_t>(st.st_size);
            auto t0 = clock_type::now();
            int ok;
            if (system == "kelo")
                ok = kelo_save_upload_record_for(now + i, mod, size, i, 7, files[i].wide.c_str(),
                                                 files[i].remote.c_str());
            else if (system == "sqlite")
                ok = sqlite_store_save(&sql, now + i, mod, size, i, 7, files[i].wide.c_str(), files[i].remote.c_str());
            else
                ok = floor_save_new(&fl);
            spent += since(t0);
            if (!ok) return 1;
        }
        std::printf("%.6f\n", spent);
    } else {
        double pass[2] = {0, 0};
        int changed[2] = {0, 0};
        // The first pass meets the files as they were saved. Before the second, files 0, 100, 200
        // and so on get the current time, which a null times argument asks for; of 28281 files
        // that is 283.
        for (int round = 0; round < 2; round++) {
            if (round == 1)
                for (std::size_t i = 0; i < files.size(); i += 100)
                    utimensat(AT_FDCWD, files[i].path.c_str(), nullptr, 0);
            for (std::size_t i = 0; i < files.size(); i++) {
                std::uint64_t mod = 0, aux = 0, size = 0, cur = 0;
                auto t0 = clock_type::now();
                int found;
                if (system == "kelo") {
                    found = kelo_lookup_upload_record_l(files[i].wide.c_str(), files[i].remote.c_str(), &mod, &aux,
                                                        &size, &cur);
                } else if (system == "sqlite") {
                    found = sqlite_store_lookup(&sql, files[i].wide.c_str(), files[i].remote.c_str(), &mod, &aux, &size,
                                                &cur);
                } else {
                    fl.local = files[i].path;
                    std::int64_t k = static_cast<std::int64_t>(i);
                    // Records lie in the order of saving after the 4-byte header, with two name
                    // records to a pair. Pair 3 is therefore read at 244 in the TOC, 388 in the DB
                    // and 49636 in the names file.
                    found = floor_lookup_known(&fl, 4 + 80 * k, 4 + 128 * k, 4 + 8272 * 2 * k);
                }
                pass[round] += since(t0);
                if (!found) return 1;
                // The floor fills in neither time, so its counts stay 0 and main prints a dash for
                // them.
                if (system != "floor" && cur != mod) changed[round]++;
            }
        }
        std::printf("%.6f %.6f %d %d\n", pass[0], pass[1], changed[0], changed[1]);
    }
    if (system == "sqlite") sqlite_store_close(&sql);
    return 0;
}

// What the two phases print for one system: seconds for the saves and for both lookup passes, then
// the changed files found in each pass.
struct figures {
    double save, first, second;
    int changed0, changed1;
};

// Both phases of one system in fresh processes, on a fresh store.
int run_system(const std::string& self, const std::string& system, int level, const fs::path& tree,
               const fs::path& store, figures* out)
{
    // Leftovers of an earlier run would turn new pairs into known ones, so the store starts empty.
    // Both phases then share it, and it goes away after the check.
    fs::remove_all(store);
    fs::create_directories(store);
    std::string tail = " " + system + " " + std::to_string(level) + " '" + tree.string() + "' '" + store.string() + "'";
    std::FILE* p = popen(("'" + self + "' --phase save" + tail).c_str(), "r");
    // A phase that fails prints no figures or ends with a nonzero status, so both are tested.
    // pclose also waits for the child, which keeps the check from starting before the save process
    // has ended.
    int ok = p && std::fscanf(p, "%lf", &out->save) == 1;
    if (!p || pclose(p) != 0) ok = 0;
    p = popen(("'" + self + "' --phase check" + tail).c_str(), "r");
    ok = ok && p && std::fscanf(p, "%lf %lf %d %d", &out->first, &out->second, &out->changed0, &out->changed1) == 4;
    if (!p || pclose(p) != 0) ok = 0;
    fs::remove_all(store);
    return ok;
}

// Takes its list by value, so sorting leaves the caller's order alone. An even count gives the
// upper of the two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // The form run_system starts: program, --phase, phase, system, level, tree and store make
    // seven arguments. It must be handled before the arguments are read as counts.
    if (argc == 7 && std::strcmp(argv[1], "--phase") == 0)
        return run_phase(argv[2], argv[3], std::atoi(argv[4]), argv[5], argv[6]);
    int files = argc > 1 ? std::atoi(argv[1]) : 28281;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // The resolved path of the running program lets the shell start this same binary, however it
    // was called and whatever the current directory is.
    std::string self = fs::canonical("/proc/self/exe").string();
    fs::path base = fs::temp_directory_path() / ("kelo_client_" + std::to_string(getpid()));
    fs::create_directories(base / "tree");
    auto t0 = clock_type::now();
    make_tree(base / "tree", files);
    std::fprintf(stderr, "tree of %d files made in %.1f s\n", files, since(t0));

    struct sys {
        const char* name;
        int level;
        const char* shown;
    };
    // The order matters below: index 2 is taken as the floor and index 3 as SQLite, both for the
    // ratios and for the dash in the table.
    const sys systems[] = {{"kelo", -1, "KELO, level -1"},
                           {"kelo", 1, "KELO, level 1 (default)"},
                           {"floor", -1, "bare system calls"},
                           {"sqlite", -1, "SQLite, one connection"}};
    std::vector<double> total[4], save[4], first[4], second[4];
    figures last[4] = {};
    // Rounds interleave the systems, so that all meet the same load.
    for (int r = 0; r < rounds; r++)
        for (int s = 0; s < 4; s++) {
            figures f{};
            if (!run_system(self, systems[s].name, systems[s].level, base / "tree", base / "store", &f)) {
                std::fprintf(stderr, "%s failed\n", systems[s].shown);
                fs::remove_all(base);
                return 1;
            }
            save[s].push_back(f.save);
            first[s].push_back(f.first);
            second[s].push_back(f.second);
            // The total is summed within a round and its median taken later, so the total column
            // need not equal the sum of the three medians beside it.
            total[s].push_back(f.save + f.first + f.second);
            // The table shows the changed counts of the last round, while its times are medians
            // over the rounds.
            last[s] = f;
        }
    std::printf("\n%d files, medians of %d rounds, seconds in the store's calls\n\n", files, rounds);
    std::printf("| client | saves s | lookups s | lookups after touching 1%% s | total s | / bare calls | / SQLite "
                "| changed found (before, after) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---|\n");
    double floor_total = median(total[2]), sql_total = median(total[3]);
    for (int s = 0; s < 4; s++) {
        double t = median(total[s]);
        std::printf("| %s | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f |", systems[s].shown, median(save[s]),
                    median(first[s]), median(second[s]), t, t / floor_total, t / sql_total);
        if (s == 2)
            std::printf(" – |\n");
        else
            std::printf(" %d, %d |\n", last[s].changed0, last[s].changed1);
    }
    fs::remove_all(base);
    return 0;
}
