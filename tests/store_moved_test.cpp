// A DB file replaced while a call waits for the store's lock (renamed over
// by a copy, as a backup put back with cp and mv or a sync tool does it, or
// deleted): the call works on the file now at the path, never on the one it
// opened first, so that a save that returned 1 is found.
#include "scan_cache_switches.h"
#include "store/store_lock.h"
#include "stress/children.h"
#include "stress/stress_pairs.h"
#include "store_test_util.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// Wine refuses to rename over or delete a store file that a call holds
// open, so the race is made where the system lets it happen.

// Runs once, at the next lock a call takes: the moment between the open
// of the DB file and the lock, which is where another client's wait lies.
std::function<void()> at_next_lock;

// The process's next save is its first: it reads ahead under the shared lock.
void forget_scans()
{
    kelo_scan_cache_switch(0);
    kelo_scan_cache_switch(1);
}

int lock_after(int fd, int kind, std::uint32_t wait_ms)
{
    if (at_next_lock) {
        std::function<void()> f = at_next_lock;
        at_next_lock = nullptr;
        f();
    }
    return plat_os.lock(fd, kind, wait_ms);
}

class MovedDb : public OnePair {
  protected:
    void TearDown() override
    {
        at_next_lock = nullptr;
        OnePair::TearDown();
    }
    void replace_at_next_lock(std::function<void()> f)
    {
        at_next_lock = f;
        plat.lock = lock_after;
    }
    // The DB file renamed over by a copy of itself, or of other bytes.
    void rename_over(const std::string& bytes) const
    {
        write_file(file("db.new"), bytes);
        fs::rename(file("db.new"), db());
    }
};

struct moved_case {
    const char* what;
    int known;      // the pair was saved before, so the save overwrites in place
    int first_save; // the process's first save, which reads ahead under the shared lock
    int how;        // 0: renamed over by a copy, 1: deleted, 2: deleted and created again empty
};

TEST_F(MovedDb, SaveWhileTheDbFileIsReplacedIsFoundAfterwards)
{
    const moved_case cases[] = {
        {"new pair, renamed over", 0, 0, 0},   {"new pair, deleted", 0, 0, 1},   {"new pair, recreated", 0, 0, 2},
        {"known pair, renamed over", 1, 0, 0}, {"known pair, deleted", 1, 0, 1}, {"known pair, recreated", 1, 0, 2},
        {"first save, renamed over", 0, 1, 0}, {"first save, deleted", 0, 1, 1},
    };
    for (const moved_case& c : cases) {
        reset_store();
        forget_scans();
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 40, 5, local("other.txt").c_str(), "/other"));
        if (c.known) { ASSERT_EQ(1, save(6)); }
        if (c.first_save) forget_scans();
        replace_at_next_lock([&] {
            if (c.how == 0) rename_over(read_file(db()));
            if (c.how >= 1) fs::remove(db());
            if (c.how == 2) write_file(db(), MAGIC);
        });
        clear_log();
        EXPECT_EQ(1, save(7)) << c.what;
        EXPECT_FALSE(at_next_lock) << c.what;
        if (!(c.known && c.how >= 1)) { EXPECT_EQ(std::string::npos, log().find("ERROR")) << c.what << "\n" << log(); }
        EXPECT_EQ(7u, looked_up_aux1()) << c.what;
        EXPECT_EQ(c.how == 0 ? 40u : 0u, [&] {
            std::uint64_t aux = 0;
            return kelo_lookup_upload_record_l(local("other.txt").c_str(), "/other", nullptr, &aux, nullptr, nullptr)
                       ? aux
                       : 0;
        }()) << c.what;
        // A known pair's TOC record names a record of the file that is gone.
    }
}

// The bytes of the file at the path after a new pair's save, when the file
// was renamed over by a copy while the save waited: the copy, then the
// record, as if nothing had happened.
TEST_F(MovedDb, RenamedOverByACopyTheNewFileGetsTheRecord)
{
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 40, 5, local("other.txt").c_str(), "/other"));
    const std::string before = read_file(db());
    replace_at_next_lock([&] { rename_over(before); });
    ASSERT_EQ(1, save(7));
    EXPECT_EQ(before + upload_rec(k, 1, 2, 3, 7, 5, 4 + 2 * 8272, 4 + 3 * 8272), read_file(db()));
    EXPECT_EQ(MAGIC + toc_rec(pair_key(local("other.txt"), "/other"), 4) + toc_rec(k, 132), read_file(toc()));
}

// A link or a directory put in the DB file's place is refused as at any
// open: the save fails with the open's line and writes nowhere.
TEST_F(MovedDb, SaveWhileTheDbFileIsReplacedByALinkOrADirectoryFails)
{
    for (int link : {1, 0}) {
        reset_store();
        ASSERT_EQ(1, save(6));
        const std::string db0 = read_file(db());
        write_file(file("elsewhere"), db0);
        replace_at_next_lock([&] {
            fs::remove(db());
            if (link) fs::create_symlink(file("elsewhere"), db());
            if (!link) fs::create_directory(db());
        });
        clear_log();
        EXPECT_EQ(0, save(7)) << link;
        EXPECT_EQ(native_text("ERROR: Cannot open " + shown("KELO_UPLOAD_DB.db") + "\n"), log()) << link;
        EXPECT_EQ(db0, read_file(file("elsewhere"))) << link;
        fs::remove_all(db());
    }
}

// A lookup that opened the DB file before it was replaced reads the new one.
TEST_F(MovedDb, LookupWhileTheDbFileIsReplacedReadsTheNewFile)
{
    ASSERT_EQ(1, save(7));
    std::string replaced = read_file(db());
    replaced.replace(4 + 96, 8, le64(9));
    replace_at_next_lock([&] { rename_over(replaced); });
    EXPECT_EQ(9u, looked_up_aux1());
    replace_at_next_lock([&] { fs::remove(db()); });
    EXPECT_EQ(0u, looked_up_aux1());
    EXPECT_FALSE(fs::exists(db()));
}

// Another process holds the lock, puts a copy of the DB file in its place
// and lets go, again and again, while four clients save: every save that
// returned 1 is found with its value.
TEST_F(MovedDb, CopiedAndMovedWhileFourClientsSaveLosesNoSave)
{
    const std::string d = dir.string();
    fs::create_directories(dir / "local");
    const int children = 4;
    std::atomic<bool> done(false);
    std::atomic<int> replaced(0);
    std::thread mover([&] {
        const wstr path = wide_path(db());
        while (!done) {
            int fd = plat_os.open(path.c_str(), PLAT_READ_WRITE);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (plat_os.lock(fd, PLAT_LOCK_EXCLUSIVE, 30000)) {
                // cp then mv, under the lock, so that no save is between.
                std::error_code ec;
                fs::copy_file(db(), file("db.copy"), fs::copy_options::overwrite_existing, ec);
                if (!ec) fs::rename(file("db.copy"), db(), ec);
                if (!ec) replaced++;
                plat_os.unlock(fd);
            }
            plat_os.close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The clients hold the lock nearly all the time: rounds of them (saving
    // their pairs again, in place) until the file has been replaced often.
    for (int round = 0; round < 20 && replaced < 30; round++) {
        std::vector<int> pids;
        for (int c = 0; c < children; c++)
            pids.push_back(start_child(
                {child_program(), "crash", d, std::to_string(c), (dir / ("report" + std::to_string(c))).string()}));
        std::vector<int> status = wait_children(pids, 240);
        for (int c = 0; c < children; c++)
            EXPECT_EQ(0, status[static_cast<std::size_t>(c)]) << "child " << c << " round " << round;
    }
    done = true;
    mover.join();
    EXPECT_GE(replaced, 30);
    int checked = 0, reports = 0;
    for (int c = 0; c < children; c++) {
        std::istringstream report(read_file(dir / ("report" + std::to_string(c))));
        std::set<int> seen;
        for (int i; report >> i; reports++) {
            if (!seen.insert(i).second) continue;
            checked++;
            unsigned char rec[UPLOAD_RECORD_SIZE] = {0};
            ASSERT_EQ(1, plain_find_record(W(crash_local(d, c, i)).c_str(), crash_remote(i).c_str(), rec))
                << "child " << c << " pair " << i << " after " << replaced.load() << " replacements";
            upload_record r;
            kelo_decode_upload_record(rec, &r);
            EXPECT_EQ(crash_aux1(c, i), r.aux1) << "child " << c << " pair " << i;
        }
    }
    EXPECT_EQ(children * CRASH_PAIRS_PER_CHILD, checked);
    EXPECT_EQ(0, reports % (children * CRASH_PAIRS_PER_CHILD));
}
#endif

class StillAtPath : public Store {};

// The check itself: the file a descriptor was opened on, at its own path
// and at no other.
TEST_F(StillAtPath, TellsTheFileFromAnother)
{
    write_file(db(), MAGIC);
    write_file(toc(), MAGIC);
    int fd = plat.open(wide_path(db()).c_str(), PLAT_READ_ONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(1, kelo_still_at_path(fd, wide_path(db()).c_str()));
    EXPECT_EQ(0, kelo_still_at_path(fd, wide_path(toc()).c_str()));
    EXPECT_EQ(0, kelo_still_at_path(fd, wide_path(file("none.db")).c_str()));
    plat.close(fd);
}

} // namespace
