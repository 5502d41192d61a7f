// Threads of one process calling the library at once: every call runs whole,
// one at a time, so that no thread sees another's half-done work, while
// another process saves into the same store.
#include "stress/children.h"
#include "stress/stress_pairs.h"
#include "test_support.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Adds nothing to StoreDir but a suite name, which also becomes part of each test's directory
// name.
class Threads : public StoreDir {};

const int THREADS = 8;
const int KNOWN_PAIRS = 100;
const int ROUNDS_AFTER = 50; // per thread, once the other process has ended

// Ten files serve all known pairs: 3, 13 and 23 share known_3.txt and differ only in their remote
// path. The threads' own pairs use the same files, so one local path belongs to many pairs.
std::string known_local(const std::string& d, int i)
{
    return d + "/local/known_" + std::to_string(i % 10) + ".txt";
}
std::string known_remote(int i)
{
    return "/known/" + std::to_string(i);
}
// The thread number keeps the threads' pairs apart, and n grows with each round, so no pair is
// saved twice.
std::string own_remote(int thread, int n)
{
    return "/thread" + std::to_string(thread) + "/" + std::to_string(n);
}
// Packs the thread above bit 16 and n below it: thread 2 with n 5 gives 0x7000000000020005. Values
// stay distinct as long as n fits in 16 bits.
std::uint64_t own_aux1(int thread, int n)
{
    return 0x7000000000000000ULL | (static_cast<std::uint64_t>(thread) << 16) | static_cast<std::uint64_t>(n);
}

// Passes on the library's result, 1 when found; the file's present size and time are dropped.
int lookup(const std::string& local, const std::string& remote, std::uint64_t* aux1, std::uint64_t* mod)
{
    std::uint64_t size = 0, cur = 0;
    return kelo_lookup_upload_record_l(W(local).c_str(), remote.c_str(), mod, aux1, &size, &cur);
}

// One thread's tally. Only its own thread writes it, and the test reads it after the join, so it
// needs no lock.
struct thread_result {
    int saves = 0, lookups = 0, dumps = 0;
    int failed_saves = 0, false_not_found = 0, wrong = 0;
    std::vector<int> saved; // n of each pair this thread saved
};

// Each ten rounds make five lookups of known pairs, three saves, one lookup of an own pair and one
// dump. Mistakes are counted in r instead of being asserted here, and the test checks the sums
// after the join.
void run_thread(const std::string& d, int t, const std::atomic<bool>* other_done, thread_result* r)
{
    // The fixed seed repeats each thread's random draws, though not how the threads interleave.
    std::mt19937 rng(4242 + t);
    for (int n = 0, after = 0; after < ROUNDS_AFTER; n++) {
        // Rounds count towards the end only once the other process is done, so the threads keep
        // calling for as long as it saves and then 50 rounds more.
        if (*other_done) after++;
        int op = n % 10;
        if (op < 5) {
            // A pair saved before the threads started: always there.
            int i = static_cast<int>(rng() % KNOWN_PAIRS);
            std::uint64_t aux1 = 0, mod = 0;
            r->lookups++;
            // The expected values are those the test saved at its start: pair 42 must give aux1 42
            // and mod_time 1042.
            if (lookup(known_local(d, i), known_remote(i), &aux1, &mod) != 1)
                r->false_not_found++;
            else if (aux1 != static_cast<std::uint64_t>(i) || mod != 1000u + i)
                r->wrong++;
        } else if (op < 8) {
            r->saves++;
            // The modification time is derived from aux1, so a later lookup can tell whether both
            // values come from the same save.
            if (kelo_save_upload_record_for(1, mod_time_for(own_aux1(t, n)), 7, own_aux1(t, n), 0,
                                            W(known_local(d, n)).c_str(), own_remote(t, n).c_str()) != 1)
                r->failed_saves++;
            else
                r->saved.push_back(n);
        } else if (op == 8 && !r->saved.empty()) {
            // One of its own, which must hold what it wrote.
            int k = r->saved[rng() % r->saved.size()];
            // Rounds 5, 6 and 7 have saved before round 8 comes, so the list can be empty only
            // when all of them failed; the round then does nothing.
            std::uint64_t aux1 = 0, mod = 0;
            r->lookups++;
            if (lookup(known_local(d, k), own_remote(t, k), &aux1, &mod) != 1)
                r->false_not_found++;
            else if (aux1 != own_aux1(t, k) || mod != mod_time_for(aux1))
                r->wrong++;
        } else if (op == 9) {
            r->dumps++;
            kelo_dump_upload_db(0);
        }
    }
}

// Saves the known pairs first, then lets the threads and a child process work on one store, and
// finally checks it twice: through lookups, and by reading the records straight from the files.
TEST_F(Threads, EightThreadsOfMixedCallsBesideASavingProcessLoseNothing)
{
    const std::string d = dir.string();
    fs::create_directories(dir / "local");
    for (int i = 0; i < 10; i++) write_file(known_local(d, i), "known");
    for (int i = 0; i < STRESS_LOCALS_PER_WORKER; i++) write_file(stress_local(d, 0, i), "x");
    for (int j = 0; j < STRESS_SHARED_LOCALS; j++) write_file(shared_local(d, j), "shared");
    // Only failures are logged.
    set_upload_db_log_level(0);
    // These saves finish before any thread starts, so a known pair that is not found later is a
    // real failure and not a matter of timing.
    for (int i = 0; i < KNOWN_PAIRS; i++)
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 1000 + i, 5, i, 0, W(known_local(d, i)).c_str(),
                                                 known_remote(i).c_str()));
    // From here on the log must hold nothing but the child's configuration line, which the end of
    // the test compares exactly.
    clear_log();

    std::atomic<bool> other_done(false);
    // Sized in full before the threads start, since each keeps a pointer to its element and growth
    // would move them.
    std::vector<thread_result> results(THREADS);
    std::vector<std::thread> threads;
    int child = start_child({child_program(), "save", d, "0", "77"}, d + "/child.txt");
    // Asserted before the first thread exists: a return from the test with threads still joinable
    // would end the program.
    ASSERT_GE(child, 0);
    for (int t = 0; t < THREADS; t++) threads.emplace_back(run_thread, d, t, &other_done, &results[t]);
    // The flag is set only after the child has ended, and the join comes after the flag, as the
    // threads would not stop without it.
    int child_status = wait_children({child}, 300)[0];
    other_done = true;
    for (std::thread& th : threads) th.join();

    // The other process saw nothing wrong either.
    EXPECT_EQ(0, child_status);
    // f starts at -1 so that a missing or unreadable line cannot pass as zero failures.
    int s = 0, l = 0, f = -1;
    std::string out = read_file(dir / "child.txt");
    EXPECT_EQ(3, std::sscanf(out.c_str(), "saves %d lookups %d failures %d", &s, &l, &f)) << out;
    EXPECT_EQ(0, f);

    thread_result all;
    std::size_t own_pairs = 0;
    for (const thread_result& r : results) {
        all.saves += r.saves;
        all.lookups += r.lookups;
        all.dumps += r.dumps;
        all.failed_saves += r.failed_saves;
        all.false_not_found += r.false_not_found;
        all.wrong += r.wrong;
        own_pairs += r.saved.size();
    }
    EXPECT_EQ(0, all.failed_saves);
    EXPECT_EQ(0, all.false_not_found);
    EXPECT_EQ(0, all.wrong);

    // Afterwards every pair is there with what its save wrote.
    int lost = 0, wrong = 0;
    // Looks each pair up again with nothing else running, which also catches a record that was
    // right when saved and damaged by a later call.
    for (int t = 0; t < THREADS; t++) {
        for (int n : results[t].saved) {
            std::uint64_t aux1 = 0, mod = 0;
            if (lookup(known_local(d, n), own_remote(t, n), &aux1, &mod) != 1)
                lost++;
            else if (aux1 != own_aux1(t, n))
                wrong++;
        }
    }
    // The child's own pairs have one expected value each.
    for (int i = 0; i < STRESS_DISTINCT; i++) {
        std::uint64_t aux1 = 0, mod = 0;
        if (lookup(stress_local(d, 0, i), stress_remote(i), &aux1, &mod) != 1)
            lost++;
        else if (aux1 != distinct_aux1(0, i))
            wrong++;
    }
    // For a shared pair the lookup may return any value that is_shared_value accepts for j, not
    // one fixed value.
    for (int j = 0; j < STRESS_SHARED; j++) {
        std::uint64_t aux1 = 0, mod = 0;
        if (lookup(shared_local(d, j), shared_remote(j), &aux1, &mod) != 1)
            lost++;
        else if (!is_shared_value(aux1, j))
            wrong++;
    }
    EXPECT_EQ(0, lost);
    EXPECT_EQ(0, wrong);

    // One TOC record and one upload record per pair, all whole.
    const std::size_t pairs = KNOWN_PAIRS + own_pairs + STRESS_DISTINCT + STRESS_SHARED;
    store_file db = read_store_file((dir / "KELO_UPLOAD_DB.db").string(), 128);
    store_file toc = read_store_file((dir / "KELO_UPLOAD_TOC.db").string(), 80);
    EXPECT_EQ(pairs, db.records);
    EXPECT_EQ(pairs, toc.records);
    std::set<std::string> keys;
    // The key is the 64 bytes from byte 8 of a TOC record. A set drops repeats, so as many keys as
    // pairs means none was registered twice.
    for (const std::string& rec : toc.record_bytes) keys.insert(rec.substr(8, 64));
    EXPECT_EQ(pairs, keys.size());
    for (const store_file* sf : {&db, &toc}) {
        EXPECT_EQ(0u, sf->invalid);
        EXPECT_EQ(0u, sf->tail);
    }
    // No failure anywhere: only the other process's configuration line.
    EXPECT_EQ(native_text("Config Dir Set up: " + d + "\n"), log());

    std::cout << "threads: " << THREADS << " threads, " << all.saves << " saves, " << all.lookups << " lookups, "
              << all.dumps << " dumps beside a process of " << s << " saves; " << pairs << " pairs checked, " << lost
              << " lost\n";
}

// A switch of the configuration waits for the running save, so each save
// lands whole in one store or the other.
TEST_F(Threads, ConfigurationSwitchWaitsForARunningSave)
{
    const fs::path a = dir / "a", b = dir / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    const wstr wa = wide_path(a), wb = wide_path(b);
    std::vector<wstr> locals;
    // Seven local files are used in turn, while the remote path differs for each save, which makes
    // 400 distinct pairs.
    for (int i = 0; i < 7; i++) {
        write_file(dir / ("l" + std::to_string(i)), "l");
        locals.push_back(wide_path(dir / ("l" + std::to_string(i))));
    }
    set_upload_db_log_level(0);
    set_upload_db_config_dir(wa.c_str());

    const int saves = 400;
    std::vector<int> saved(saves, 0);
    // True before the saver starts, so that the switching loop cannot end before the first save.
    std::atomic<bool> saving(true);
    std::thread saver([&] {
        for (int n = 0; n < saves; n++) {
            saved[n] =
                kelo_save_upload_record_for(1, 2, 3, n, 0, locals[n % 7].c_str(), ("/r/" + std::to_string(n)).c_str());
            std::this_thread::yield(); // room for switches between saves too
        }
        saving = false;
    });
    int switches = 0;
    while (saving) {
        // Store a is already set, so the first switch goes to b and the next ones alternate.
        set_upload_db_config_dir(switches % 2 ? wa.c_str() : wb.c_str());
        switches++;
        std::this_thread::yield();
    }
    saver.join();

    int lost = 0, twice = 0, failed = 0;
    for (int n = 0; n < saves; n++) {
        // A failed save is counted on its own and not also reported as lost.
        if (saved[n] != 1) {
            failed++;
            continue;
        }
        int found = 0;
        // The saver cannot know which store was set during a save, so both are searched and
        // exactly one must have the pair.
        for (const wstr* w : {&wa, &wb}) {
            set_upload_db_config_dir(w->c_str());
            std::uint64_t aux1 = 99, v = 0;
            // A hit counts only with aux1 equal to n. The three other outputs are not needed and
            // share v.
            if (kelo_lookup_upload_record_l(locals[n % 7].c_str(), ("/r/" + std::to_string(n)).c_str(), &v, &aux1, &v,
                                            &v) == 1 &&
                aux1 == static_cast<std::uint64_t>(n))
                found++;
        }
        if (found == 0) lost++;
        if (found > 1) twice++;
    }
    EXPECT_EQ(0, failed);
    EXPECT_EQ(0, lost);
    EXPECT_EQ(0, twice);

    // Each store whole: every TOC record names a valid upload record of its
    // own key, and nothing is registered twice.
    std::size_t records = 0;
    for (const fs::path& p : {a, b}) {
        store_file db = read_store_file((p / "KELO_UPLOAD_DB.db").string(), 128);
        store_file toc = read_store_file((p / "KELO_UPLOAD_TOC.db").string(), 80);
        EXPECT_EQ(0u, db.invalid + toc.invalid + db.tail + toc.tail) << p;
        // Each new pair adds one record to both files, so unequal counts would mean a save split
        // between the two stores.
        EXPECT_EQ(db.records, toc.records) << p;
        std::set<std::string> keys;
        for (const std::string& rec : toc.record_bytes) {
            keys.insert(rec.substr(8, 64));
            std::uint32_t ofs = get32(rec, 72);
            // Upload records start at byte 4 and are 128 bytes long: offset 260 gives (260 - 4) /
            // 128 = 2, the third record. This is asserted because the next line uses the result as
            // an index.
            ASSERT_TRUE(ofs >= 4 && (ofs - 4) % 128 == 0 && (ofs - 4) / 128 < db.records) << p << " ofs " << ofs;
            EXPECT_EQ(rec.substr(8, 64), db.record_bytes[(ofs - 4) / 128].substr(8, 64)) << p << " ofs " << ofs;
        }
        EXPECT_EQ(toc.records, keys.size()) << p;
        records += db.records;
        // Nothing but configuration lines in either log.
        std::string log_text = read_file(p / "KELO_UPLOAD_DB.log");
        EXPECT_EQ(std::string::npos, log_text.find("ERROR")) << p;
    }
    // Together the two stores hold one record per save; a larger sum would show a pair written
    // twice, a smaller one a pair missing.
    EXPECT_EQ(static_cast<std::size_t>(saves), records);
    std::cout << "threads: " << saves << " saves beside " << switches << " configuration switches\n";
}

} // namespace
