// A full disk: every save that returned 1 is found again with its paths, and
// kelodb check finds the store sound. A failing write is made up by the fault
// layer for each write of a run of saves in turn, then a real file system is
// filled up.
#include "plain_store.h"
#include "fault.h"
#include "scratch_fs.h"
#include "store_test_util.h"
#include "tool_support.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct save_step {
    int pair;
    std::uint64_t aux1;
};

struct pair_paths {
    const char* local;
    const char* remote;
};

class FullDisk : public Store {
  protected:
    // Every save that returned 1 is found with its paths; a pair whose later
    // save failed may hold that save's value (a record overwritten in place
    // is not undone).
    void expect_saves_kept(const std::vector<wstr>& l, const pair_paths* pairs, const std::vector<save_step>& steps,
                           const std::vector<int>& results, const std::string& what)
    {
        for (std::size_t p = 0; p < l.size(); p++) {
            std::uint64_t kept = 0;
            std::vector<std::uint64_t> later;
            for (std::size_t i = 0; i < steps.size(); i++) {
                if (steps[i].pair != static_cast<int>(p)) continue;
                if (results[i]) {
                    kept = steps[i].aux1;
                    later.clear();
                } else if (kept) {
                    later.push_back(steps[i].aux1);
                }
            }
            if (!kept) continue;
            unsigned char out[UPLOAD_RECORD_SIZE] = {0};
            ASSERT_EQ(1, plain_find_record(l[p].c_str(), pairs[p].remote, out)) << what << ", pair " << p;
            upload_record r;
            kelo_decode_upload_record(out, &r);
            std::uint64_t expected = kept;
            for (std::uint64_t v : later)
                if (r.aux1 == v) expected = v;
            expect_found_with_paths(*this, l[p], pairs[p].remote, expected, what + ", pair " + std::to_string(p));
        }
    }
    void expect_sound(const std::string& what)
    {
        tool_result r = kelodb({"check", "--dir", dir.string()});
        EXPECT_EQ(0, r.status) << what << "\n" << r.out << r.err;
        EXPECT_NE(std::string::npos, r.out.find("\nsound\n")) << what << "\n" << r.out;
    }
};

const pair_paths PAIRS[] = {{"a.txt", "/r/a"}, {"b.txt", "/r/b"}, {"a.txt", "/r/a2"}, {"c.txt", "/r/c"}};

TEST_F(FullDisk, EachFailingWriteLosesNoSaveThatReturned)
{
    std::vector<wstr> l;
    for (const pair_paths& p : PAIRS) l.push_back(local(p.local));
    // New pairs, a known one, a new pair sharing a local path, and again.
    const std::vector<save_step> steps = {{0, 1}, {1, 2}, {0, 3}, {2, 4}, {3, 5}, {1, 6}, {3, 7}};
    // A write of no bytes (the disk is full) and one cut short, at each
    // appending write (a new file's 4-byte header) and each positioned write
    // (every record) of the run in turn; the run has fewer writes of either
    // kind than this.
    const int most = 40;
    for (int op : {FAULT_WRITE, FAULT_PWRITE})
        for (std::int64_t short_after : {std::int64_t(0), std::int64_t(3)}) {
            int failing_runs = 0;
            for (int nth = 1; nth <= most; nth++) {
                const std::string what = std::string(op == FAULT_WRITE ? "write " : "positioned write ") +
                                         std::to_string(nth) + " keeps " + std::to_string(short_after);
                reset_store();
                fault_arm(op, nth, KELO_W("KELO_UPLOAD_"), short_after);
                std::vector<int> results;
                for (const save_step& s : steps)
                    results.push_back(
                        kelo_save_upload_record_for(1, 2, 3, s.aux1, 5, l[s.pair].c_str(), PAIRS[s.pair].remote));
                fault_reset();
                const bool failed = std::find(results.begin(), results.end(), 0) != results.end();
                failing_runs += failed;
                // No write of the run is left past the last one tried.
                if (nth == most) { EXPECT_FALSE(failed) << what; }
                expect_saves_kept(l, PAIRS, steps, results, what);
                expect_sound(what);
                // A retry stores what failed.
                for (const save_step& s : steps)
                    ASSERT_EQ(1,
                              kelo_save_upload_record_for(1, 2, 3, s.aux1, 5, l[s.pair].c_str(), PAIRS[s.pair].remote))
                        << what;
                for (std::size_t p = 0; p < l.size(); p++) {
                    std::uint64_t last = 0;
                    for (const save_step& s : steps)
                        if (s.pair == static_cast<int>(p)) last = s.aux1;
                    expect_found_with_paths(*this, l[p], PAIRS[p].remote, last, what + ", retried");
                }
                expect_sound(what + ", retried");
            }
            // The faults reached the saves.
            EXPECT_GT(failing_runs, 0) << (op == FAULT_WRITE ? "writes" : "positioned writes") << " keeping "
                                       << short_after;
        }
}

std::string stderr_text;
void collect_stderr(const char* utf8, std::size_t n)
{
    stderr_text.append(utf8, n);
}

TEST_F(FullDisk, SmallFileSystemFillsUpWithoutLosingAPath)
{
    const fs::path store = dir / "store";
    std::string why;
    if (!mount_scratch_fs(store, 160 * 1024, &why)) GTEST_SKIP() << why;
    scratch_fs_guard guard{store};
    set_upload_db_config_dir(wide_path(store).c_str());
    stderr_text.clear();
    plat.stderr_write = collect_stderr;

    // Each new pair takes two name records of 8272 bytes: the file system
    // is full after a few.
    std::vector<wstr> l;
    std::vector<std::string> remotes;
    std::vector<int> saved;
    int failures = 0;
    for (int i = 0; i < 40 && failures < 4; i++) {
        l.push_back(local(("f" + std::to_string(i)).c_str()));
        remotes.push_back("/remote/f" + std::to_string(i));
        saved.push_back(kelo_save_upload_record_for(1, 2, 3, 100 + i, 5, l.back().c_str(), remotes.back().c_str()));
        if (!saved.back()) failures++;
    }
    ASSERT_EQ(4, failures) << "the file system never filled up";
    ASSERT_GT(saved.size(), 4u);
    // The log fills up too: a line it cannot take goes to standard error.
    const wstr line = W(std::string(100, 'x'));
    int written = 1;
    for (int i = 0; i < 10000 && written; i++) written = kelo_write_db_logstring(line.c_str());
    EXPECT_EQ(0, written);
    EXPECT_NE(std::string::npos, stderr_text.find("ERROR: kelo_write_db_log Cannot write Log file\n:No space left on "
                                                  "device\n" +
                                                  std::string(100, 'x') + "\n"))
        << stderr_text;
    plat = plat_os;

    // Known pairs are overwritten in place, which needs no room.
    for (std::size_t i = 0; i < saved.size(); i++) {
        if (!saved[i]) continue;
        EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 200 + i, 5, l[i].c_str(), remotes[i].c_str())) << i;
    }

    const fs::path names_path = store / "KELO_UPLOAD_NAMES.db";
    const std::string n = read_file(names_path);
    for (std::size_t i = 0; i < saved.size(); i++) {
        if (!saved[i]) continue;
        unsigned char out[UPLOAD_RECORD_SIZE] = {0};
        ASSERT_EQ(1, plain_find_record(l[i].c_str(), remotes[i].c_str(), out));
        upload_record r;
        kelo_decode_upload_record(out, &r);
        EXPECT_EQ(200 + i, r.aux1) << i;
        ASSERT_GT(r.local_name_ofs, 0) << i;
        ASSERT_GT(r.remote_name_ofs, 0) << i;
        EXPECT_EQ(local_name_rec(l[i]), n.substr(static_cast<std::size_t>(r.local_name_ofs), 8272)) << i;
        EXPECT_EQ(remote_name_rec(remotes[i]), n.substr(static_cast<std::size_t>(r.remote_name_ofs), 8272)) << i;
    }
    tool_result r = kelodb({"check", "--dir", store.string()});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("\nsound\n")) << r.out;

    // With room again, the saves that failed store their paths.
    ASSERT_EQ(1, resize_scratch_fs(store, 1024 * 1024, &why)) << why;
    for (std::size_t i = 0; i < saved.size(); i++) {
        if (saved[i]) continue;
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 300 + i, 5, l[i].c_str(), remotes[i].c_str())) << i;
        unsigned char out[UPLOAD_RECORD_SIZE] = {0};
        ASSERT_EQ(1, plain_find_record(l[i].c_str(), remotes[i].c_str(), out)) << i;
    }
    r = kelodb({"check", "--dir", store.string()});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    set_upload_db_config_dir(wide_path(dir).c_str());
}

} // namespace
