// A save of a known pair keeps the name records its upload record names
// when they hold its paths' keys, without searching the names file for them.
#include "fault.h"
#include "scan_cache_switches.h"
#include "store_test_util.h"

#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

class KnownSave : public Store {};

const std::uint64_t UPLOADED = 128805699090000000ULL;
const std::uint64_t MODIFIED = 0x0102030405060708ULL;
const std::uint64_t SIZE = 0x1122334455ULL;

// Each case builds the store's files by hand: the pair's upload record at
// 4 naming local_ofs and remote_ofs, over the names file given.
struct kept_case {
    const char* what;
    std::string names;       // after the header
    std::uint32_t local_ofs; // as the upload record names them
    std::uint32_t remote_ofs;
    std::uint32_t saved_local_ofs; // as the save leaves them
    std::uint32_t saved_remote_ofs;
    std::string names_after; // after the header
};

TEST_F(KnownSave, KeepsTheNamedRecordsThatHoldItsPathsKeys)
{
    const wstr l = local("a.txt");
    const std::string r = "/remote/a.txt", k = pair_key(l, r);
    const std::string L = local_name_rec(l), R = remote_name_rec(r), stray = "xyz";
    const kept_case cases[] = {
        // The first valid record of the local path's key is at 4; the pair
        // names the second, and keeps it.
        {"a key with two valid name records", L + R + L, 16548, 8276, 16548, 8276, L + R + L},
        // Three stray bytes put the remote record off the grid, where a
        // search by key cannot see it (it would cut those bytes off and
        // append the path again).
        {"a named record off the grid", L + stray + R, 4, 8279, 4, 8279, L + stray + R},
        // A named record that no longer holds the key is not kept: the
        // search finds the path where it is.
        {"a named record of another path", L + R, 8276, 8276, 4, 8276, L + R},
    };
    for (const kept_case& c : cases) {
        reset_store();
        // As a process's first save: nothing cached.
        kelo_scan_cache_switch(0);
        kelo_scan_cache_switch(1);
        write_file(db(), MAGIC + upload_rec(k, 1, 2, 3, 4, 5, c.local_ofs, c.remote_ofs));
        write_file(toc(), MAGIC + toc_rec(k, 4));
        write_file(names(), MAGIC + c.names);

        EXPECT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, SIZE, 6, 7, l.c_str(), r.c_str())) << c.what;

        EXPECT_EQ(MAGIC + upload_rec(k, UPLOADED, MODIFIED, SIZE, 6, 7, c.saved_local_ofs, c.saved_remote_ofs),
                  read_file(db()))
            << c.what;
        EXPECT_EQ(MAGIC + toc_rec(k, 4), read_file(toc())) << c.what;
        EXPECT_EQ(MAGIC + c.names_after, read_file(names())) << c.what;
        EXPECT_EQ(native_text("Saved Upload Record for " + U8(l) + "-/remote/a.txt hash:" + k + ", ofs:4\n"), log())
            << c.what;
    }
}

// The save reads the two records its upload record names and nothing more
// of the names file: a third read of it would fail.
TEST_F(KnownSave, ReadsNoMoreOfTheNamesFileThanItsTwoRecords)
{
    const wstr l = local("a.txt");
    const std::string r = "/remote/a.txt", k = pair_key(l, r);
    ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, SIZE, 1, 1, l.c_str(), r.c_str()));
    // Other paths after the pair's, so that a search would have more to read.
    for (int i = 0; i < 3; i++) {
        std::string other = "/remote/other" + std::to_string(i);
        ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, SIZE, 1, 1, l.c_str(), other.c_str()));
    }
    kelo_scan_cache_switch(0);
    kelo_scan_cache_switch(1);
    std::string names_before = read_file(names());
    clear_log();
    fault_arm(FAULT_PREAD, 3, W("KELO_UPLOAD_NAMES.db").c_str());

    EXPECT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, SIZE, 9, 9, l.c_str(), r.c_str()));

    EXPECT_EQ(MAGIC + upload_rec(k, UPLOADED, MODIFIED, SIZE, 9, 9, 4, 8276),
              read_file(db()).substr(0, 4 + UPLOAD_RECORD_SIZE));
    EXPECT_EQ(names_before, read_file(names()));
    EXPECT_EQ(native_text("Saved Upload Record for " + U8(l) + "-/remote/a.txt hash:" + k + ", ofs:4\n"), log());
}

} // namespace

namespace {

// The names file replaced by something no call may open.
struct unopenable_case {
    const char* what;
    void (*make)(const std::filesystem::path& p);
};

// The pair check and the checks of the kept name records read the names
// file by position, silently as its scan does: only the save's open for
// writing reports it, once.
TEST_F(KnownSave, UnopenableNamesFileIsReportedOnceBySaveAndNotByLookup)
{
    const unopenable_case cases[] = {
        {"directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
#ifndef _WIN32
        {"FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0666)); }},
        {"link to a regular file",
         [](const std::filesystem::path& p) {
             write_file(p.parent_path() / "elsewhere", MAGIC);
             std::filesystem::create_symlink(p.parent_path() / "elsewhere", p);
         }},
#endif
    };
    const wstr l = make_local("a.txt", "contents");
    for (const unopenable_case& c : cases) {
        reset_store();
        ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, SIZE, 6, 5, l.c_str(), "/r")) << c.what;
        std::filesystem::remove(names());
        c.make(names());
        const std::string db0 = read_file(db()), toc0 = read_file(toc());
        clear_log();
        EXPECT_EQ(0, kelo_save_upload_record_for(UPLOADED, MODIFIED, SIZE, 7, 5, l.c_str(), "/r")) << c.what;
        EXPECT_EQ(native_text("ERROR: Cannot open " + shown("KELO_UPLOAD_NAMES.db") + "\n"), log()) << c.what;
        EXPECT_EQ(db0, read_file(db())) << c.what;
        EXPECT_EQ(toc0, read_file(toc())) << c.what;
        clear_log();
        std::uint64_t aux = 0;
        EXPECT_EQ(1, kelo_lookup_upload_record_l(l.c_str(), "/r", nullptr, &aux, nullptr, nullptr)) << c.what;
        EXPECT_EQ(6u, aux) << c.what;
        EXPECT_EQ(native_text("RECORD FOUND " + U8(l) + " ==> /r, hash:|" + pair_key(l, "/r") + "| at ofs 4\n"), log())
            << c.what;
    }
}

} // namespace
