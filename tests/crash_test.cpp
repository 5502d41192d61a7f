// Client processes killed at random moments while they save: every save that
// returned 1 before a kill is found afterwards, and the store goes on working.
#include "plain_store.h"
#include "store/store.h"
#include "stress/stress_pairs.h"
#include "stress/children.h"
#include "test_support.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

class Crash : public StoreDir {};

// The indexes a child reported as saved; a line cut short by the kill is not
// a report.
std::vector<int> reported(const std::string& text)
{
    std::vector<int> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(std::stoi(text.substr(start, nl - start)));
    return out;
}

std::uint64_t stored_aux1(const std::string& local, const std::string& remote, int* found)
{
    unsigned char rec[UPLOAD_RECORD_SIZE] = {0};
    *found = plain_find_record(W(local).c_str(), remote.c_str(), rec);
    upload_record r;
    kelo_decode_upload_record(rec, &r);
    return r.aux1;
}

TEST_F(Crash, KilledSaversLoseNoSaveThatReturned)
{
    const std::string d = dir.string();
#ifdef _WIN32
    // A process start (under Wine, seconds) outlasts the whole POSIX kill
    // window: each child dies within 200 ms of its first reported save.
    const int rounds = 40, per_round = 2, window_us = 200000;
    const bool after_first_save = true;
#else
    const int rounds = 100, per_round = 2, window_us = 40000;
    const bool after_first_save = false;
#endif
    std::mt19937 rng(20261222);
    int kills = 0, finished = 0;
    std::vector<bool> killed(rounds * per_round, false);
    for (int round = 0; round < rounds; round++) {
        std::vector<int> pids;
        for (int c = 0; c < per_round; c++) {
            int child = round * per_round + c;
            pids.push_back(start_child(
                {child_program(), "crash", d, std::to_string(child), d + "/report" + std::to_string(child) + ".txt"}));
            ASSERT_GE(pids.back(), 0);
        }
        // Each child dies at its own moment, from its first file creation
        // to well into its saves; the other may be holding the lock then.
        for (int c = 0; c < per_round; c++) {
            const fs::path report = dir / ("report" + std::to_string(round * per_round + c) + ".txt");
            for (int wait = 0; after_first_save && wait < 12000 && read_file(report).empty(); wait++)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % window_us));
            int st = stop_child(pids[c]);
            if (st == -1) {
                kills++;
                killed[round * per_round + c] = true;
            } else {
                EXPECT_EQ(0, st) << "child " << round * per_round + c;
                finished++;
            }
        }
    }

    set_upload_db_log_level(0);
    int saved = 0, saved_by_killed = 0, lost = 0, wrong = 0;
    for (int child = 0; child < rounds * per_round; child++) {
        for (int i : reported(read_file(dir / ("report" + std::to_string(child) + ".txt")))) {
            saved++;
            if (killed[child]) saved_by_killed++;
            int found = 0;
            std::uint64_t aux1 = stored_aux1(crash_local(d, child, i), crash_remote(i), &found);
            if (!found)
                lost++;
            else if (aux1 != crash_aux1(child, i))
                wrong++;
        }
    }
    EXPECT_EQ(0, lost);
    EXPECT_EQ(0, wrong);
    EXPECT_GT(kills, 0);
    // Nothing lost means something only when saves had returned 1 before
    // their processes were killed.
    EXPECT_GT(saved_by_killed, 0);

    // Nothing registered twice, nothing invalid in the TOC.
    store_file toc = read_store_file((dir / "KELO_UPLOAD_TOC.db").string(), 80);
    std::set<std::string> keys;
    for (const std::string& rec : toc.record_bytes) keys.insert(rec.substr(8, 64));
    EXPECT_EQ(toc.records, keys.size());
    EXPECT_EQ(0u, toc.invalid);

    // The store goes on: a new pair and an overwrite of a saved one.
    clear_log();
    set_upload_db_log_level(1);
    EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 77, 5, W(d + "/after.txt").c_str(), "/after"));
    EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 78, 5, W(crash_local(d, 0, 0)).c_str(), crash_remote(0).c_str()));
    int found = 0;
    EXPECT_EQ(77u, stored_aux1(d + "/after.txt", "/after", &found));
    EXPECT_EQ(1, found);
    EXPECT_EQ(78u, stored_aux1(crash_local(d, 0, 0), crash_remote(0), &found));
    EXPECT_EQ(1, found);
    // A record a kill cut short is the one error these saves may meet.
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("ended in a partial record of") == std::string::npos) {
            EXPECT_EQ(std::string::npos, line.find("ERROR")) << line;
        }
    }
    // Whatever a kill left at the end of a file, these saves appended on the grid.
    EXPECT_EQ(0u, read_store_file((dir / "KELO_UPLOAD_TOC.db").string(), 80).tail);
    EXPECT_EQ(0u, read_store_file((dir / "KELO_UPLOAD_NAMES.db").string(), 8272).tail);

    std::cout << "crash: " << rounds * per_round << " processes, " << kills << " killed while saving, " << finished
              << " finished, " << saved << " saves reported (" << saved_by_killed << " by killed processes), " << lost
              << " lost, " << wrong << " wrong\n";
}

} // namespace
