// A process's first save of a new pair reads the store ahead of its
// exclusive lock, under the readers' one; what another process saves in
// between is found under the exclusive lock, not registered twice.
#include "platform/platform.h"
#include "scan_cache_switches.h"
#include "store_test_util.h"
#include "stress/children.h"
#include "stress/stress_pairs.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FirstSave : public Store {
  protected:
    // Other pairs, so that a first save has a names file to read.
    void fill(int pairs)
    {
        for (int i = 0; i < pairs; i++) {
            std::string n = std::to_string(i);
            ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W("C:\\data\\file " + n).c_str(),
                                                     ("/remote/file " + n).c_str()));
        }
    }
    // The records of a store file that carry key, counted.
    std::size_t records_with(const fs::path& file, std::size_t record_size, const std::string& key) const
    {
        const std::string bytes = read_file(file), field = key_field(key);
        std::size_t n = 0;
        for (std::size_t at = 4; at + record_size <= bytes.size(); at += record_size)
            n += bytes.compare(at + 8, 64, field) == 0;
        return n;
    }
    std::string local8() const { return first_save_local(dir.string()); }
    // After two saves of the first-save pair: one record of it in each file,
    // its values those of one save (aux1 in want, or either when 0).
    void expect_one_record(std::uint64_t want)
    {
        const std::string k = pair_key(W(local8()), FIRST_SAVE_REMOTE);
        EXPECT_EQ(1u, records_with(toc(), 80, k));
        EXPECT_EQ(1u, records_with(db(), 128, k));
        EXPECT_EQ(1u, records_with(names(), 8272, text_key(local8())));
        EXPECT_EQ(1u, records_with(names(), 8272, text_key(FIRST_SAVE_REMOTE)));
        std::uint64_t mod = 0, aux1 = 0, size = 0, cur = 0;
        ASSERT_EQ(1, kelo_lookup_upload_record_l(W(local8()).c_str(), FIRST_SAVE_REMOTE, &mod, &aux1, &size, &cur));
        if (want)
            EXPECT_EQ(want, aux1);
        else
            EXPECT_TRUE(aux1 == 111 || aux1 == 222) << aux1;
        EXPECT_EQ(mod_time_for(aux1), mod);
    }
};

std::vector<std::string> lock_events;
std::string other_dir;
int other_status = -2;

// The other process saves the same new pair once the save has read ahead
// and asks for its exclusive lock.
int lock_after_other_save(int fd, int kind, std::uint32_t wait_ms)
{
    lock_events.push_back(kind == PLAT_LOCK_EXCLUSIVE ? "exclusive" : "shared");
    if (kind == PLAT_LOCK_EXCLUSIVE && other_status == -2)
        other_status = wait_children({start_child({child_program(), "save-one", other_dir, "222"})}, 60)[0];
    return plat_os.lock(fd, kind, wait_ms);
}

TEST_F(FirstSave, PairThatAnotherProcessSavedMeanwhileIsOverwrittenInPlace)
{
    fs::create_directories(dir / "local");
    write_file(local8(), "x");
    fill(300);
    // As a fresh process: nothing read yet.
    kelo_scan_cache_switch(0);
    kelo_scan_cache_switch(1);
    lock_events.clear();
    other_dir = dir.string();
    other_status = -2;
    plat.lock = lock_after_other_save;
    const std::uint64_t aux1 = 111;
    EXPECT_EQ(1, kelo_save_upload_record_for(1, mod_time_for(aux1), 1 + aux1, aux1, ~aux1, W(local8()).c_str(),
                                             FIRST_SAVE_REMOTE));
    plat = plat_os;
    EXPECT_EQ(0, other_status);
    EXPECT_EQ((std::vector<std::string>{"shared", "exclusive"}), lock_events);
    // The later save's values, over the record the other one appended.
    expect_one_record(aux1);
}

int lock_recorded(int fd, int kind, std::uint32_t wait_ms)
{
    lock_events.push_back(kind == PLAT_LOCK_EXCLUSIVE ? "exclusive" : "shared");
    return plat_os.lock(fd, kind, wait_ms);
}

// A lookup has read the TOC file, not the names file: a new pair's save
// still reads the names file ahead, under the readers' lock, not under the
// exclusive one.
TEST_F(FirstSave, NamesFileAloneUnreadIsReadAheadOfTheExclusiveLock)
{
    fs::create_directories(dir / "local");
    write_file(local8(), "x");
    fill(300);
    kelo_scan_cache_switch(0);
    kelo_scan_cache_switch(1);
    std::uint64_t mod = 0, aux1 = 0, size = 0, cur = 0;
    ASSERT_EQ(0, kelo_lookup_upload_record_l(W(local8()).c_str(), FIRST_SAVE_REMOTE, &mod, &aux1, &size, &cur));
    lock_events.clear();
    plat.lock = lock_recorded;
    EXPECT_EQ(1, kelo_save_upload_record_for(1, mod_time_for(111), 112, 111, ~111ull, W(local8()).c_str(),
                                             FIRST_SAVE_REMOTE));
    plat = plat_os;
    EXPECT_EQ((std::vector<std::string>{"shared", "exclusive"}), lock_events);
    expect_one_record(111);
}

TEST_F(FirstSave, TwoProcessesSavingOneNewPairAtOnceLeaveOneRecord)
{
    fs::create_directories(dir / "local");
    write_file(local8(), "x");
    fill(1000);
    std::vector<int> pids;
    for (const char* aux1 : {"111", "222"})
        pids.push_back(start_child({child_program(), "save-one", dir.string(), aux1}));
    std::vector<int> status = wait_children(pids, 120);
    EXPECT_EQ(0, status[0]);
    EXPECT_EQ(0, status[1]);
    expect_one_record(0);
}

} // namespace
