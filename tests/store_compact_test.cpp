// The compaction's store steps in the library's own process, so that they
// run in the Windows build (under Wine) too: a committed compaction that
// stopped is finished by the next call, and client processes saving while
// compactions follow one another lose no save.
#include "plain_store.h"
#include "maintenance/compact.h"
#include "store/compact_files.h"
#include "maintenance/store_repair.h"
#include "stress/children.h"
#include "stress/stress_pairs.h"
#include "test_support.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;

class CompactStore : public StoreDir {};

int build_files(const kelo_examine_store* s, void* ctx)
{
    return kelo_is_ok(kelo_compact_build(s, {}, nullptr, nullptr, static_cast<kelo_compaction*>(ctx)));
}

int commit_files(kelo_examine_store* s, void* ctx)
{
    return kelo_is_ok(kelo_compact_commit(s, static_cast<kelo_compaction*>(ctx)));
}

// A whole compaction as kelodb compact --no-backup runs it, the done
// commit's file removed as the tool removes it. Returns 1 done.
int compact_now(const fs::path& dir)
{
    kelo_compaction c;
    kelo_compact_init(&c, 0);
    int built = 0, committed = 0;
    kelo_result r = kelo_read_store(build_files, &c, &built);
    if (kelo_is_ok(r) && built) r = kelo_repair_under_lock(commit_files, &c, &committed);
    kelo_compact_close(&c);
    std::error_code ec;
    fs::remove(dir / "KELO_UPLOAD_DB.db.compacting", ec);
    return kelo_is_ok(r) && built && committed;
}

int check_sound(const kelo_examine_store* s, void* ctx)
{
    kelo_check_report* rep = static_cast<kelo_check_report*>(ctx);
    return kelo_is_ok(kelo_check_store(s, nullptr, nullptr, rep)) && rep->faults_total == 0;
}

int sound()
{
    kelo_check_report rep;
    int ok = 0;
    return kelo_is_ok(kelo_read_store(check_sound, &rep, &ok)) && ok;
}

std::uint64_t aux1_of(const std::string& local, const std::string& remote, int* found)
{
    std::uint64_t mod = 0, aux1 = 0;
    *found = kelo_lookup_upload_record_l(W(local).c_str(), remote.c_str(), &mod, &aux1, nullptr, nullptr);
    return aux1;
}

} // namespace

// Killed after its commit and its first rename: the old DB and TOC files
// beside the new names file, whose positions differ. The next lookup puts
// the TOC and DB files in place first and finds every pair.
TEST_F(CompactStore, CommittedCompactionIsFinishedByTheNextCall)
{
    const std::string d = dir.string();
    // A pair whose records are gone but for its name records, so that every
    // name position moves.
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 99, 5, W("/x/gone.txt").c_str(), "/r/gone"));
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 100 + i, 5, W("/x/f" + std::to_string(i)).c_str(),
                                                 ("/r/" + std::to_string(i)).c_str()));
    std::string db = read_file(dir / "KELO_UPLOAD_DB.db"), toc = read_file(dir / "KELO_UPLOAD_TOC.db");
    kelo_put_u32(reinterpret_cast<unsigned char*>(&db[DB_FIRST_RECORD]), 0);
    write_file(dir / "KELO_UPLOAD_DB.db", db);
    toc.erase(DB_FIRST_RECORD, TOC_RECORD_SIZE);
    write_file(dir / "KELO_UPLOAD_TOC.db", toc);

    kelo_compaction c;
    kelo_compact_init(&c, 0);
    int built = 0;
    ASSERT_EQ(kelo_ok(), kelo_read_store(build_files, &c, &built));
    ASSERT_EQ(1, built);
    kelo_compact_close(&c);
    const std::string new_db = read_file(dir / "KELO_UPLOAD_DB.db.compacting");
    fs::rename(dir / "KELO_UPLOAD_DB.db.compacting", dir / "KELO_UPLOAD_DB.db.compact");
    fs::rename(dir / "KELO_UPLOAD_NAMES.db.compact", dir / "KELO_UPLOAD_NAMES.db");

    for (int i = 0; i < 5; i++) {
        int found = 0;
        EXPECT_EQ(100u + i, aux1_of("/x/f" + std::to_string(i), "/r/" + std::to_string(i), &found));
        EXPECT_EQ(1, found) << i;
    }
    EXPECT_FALSE(fs::exists(dir / "KELO_UPLOAD_DB.db.compact"));
    EXPECT_FALSE(fs::exists(dir / "KELO_UPLOAD_TOC.db.compact"));
    EXPECT_EQ(new_db, read_file(dir / "KELO_UPLOAD_DB.db"));
    EXPECT_EQ(DB_FIRST_RECORD + 5 * UPLOAD_RECORD_SIZE, new_db.size());
    EXPECT_TRUE(sound());
}

// Two client processes save new pairs one after another while this process
// compacts the store again and again: every save that returned 1 is found
// with its value, each key has one TOC record, and the store is sound.
TEST_F(CompactStore, ClientProcessesSavingDuringCompactionsLoseNothing)
{
    const std::string d = dir.string();
    fs::create_directories(dir / "local");
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W("/x/first").c_str(), "/r/first"));
    const int children = 2;
    std::vector<int> pids;
    for (int c = 0; c < children; c++) {
        pids.push_back(
            start_child({child_program(), "crash", d, std::to_string(c), d + "/report" + std::to_string(c) + ".txt"}));
        ASSERT_GE(pids.back(), 0);
    }
    int compactions = 0;
    auto t0 = std::chrono::steady_clock::now();
    // Until the children are well into their saves, then as long as they run.
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(120)) {
        EXPECT_EQ(1, compact_now(dir));
        compactions++;
        std::string r0 = read_file(dir / "report0.txt"), r1 = read_file(dir / "report1.txt");
        if (compactions >= 5 && r0.size() > 3000 && r1.size() > 3000) break;
    }
    std::vector<int> status = wait_children(pids, 600);
    for (int st : status) EXPECT_EQ(0, st);
    EXPECT_GE(compactions, 5);
    int saved = 0;
    for (int c = 0; c < children; c++)
        for (int i = 0; i < CRASH_PAIRS_PER_CHILD; i++) {
            int found = 0;
            std::uint64_t aux1 = aux1_of(crash_local(d, c, i), crash_remote(i), &found);
            EXPECT_EQ(1, found) << c << " " << i;
            EXPECT_EQ(crash_aux1(c, i), aux1);
            saved += found;
        }
    EXPECT_EQ(children * CRASH_PAIRS_PER_CHILD, saved);
    EXPECT_TRUE(sound());
    std::printf("compact: %d compactions beside %d clients' %d saves\n", compactions, children, saved);
}
