// Other programs that hold the library's files open: a log viewer reading
// the log while several processes write to it, and a scanner or a backup
// copy holding a store file for a moment, or for longer than a call waits.
#include "holder_win32.h"
#include "stress/children.h"
#include "store_test_util.h"

#include <set>
#include <sstream>

namespace {

class HeldFiles : public OnePair {
  protected:
    void SetUp() override
    {
        OnePair::SetUp();
        set_upload_db_log_level(0); // failures only
    }
};

TEST_F(HeldFiles, LogViewerInThisProcessStopsNoLine)
{
    clear_log();
    ASSERT_EQ(1, kelo_write_db_logstring(KELO_W("before")));
    // As log viewers and tail tools open it.
    HANDLE viewer =
        CreateFileW(file("KELO_UPLOAD_DB.log").wstring().c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, viewer);
    std::string expected = "before\n";
    int written = 0;
    for (int i = 0; i < 100; i++) {
        written += kelo_write_db_logstring(wstr(KELO_W("line ") + std::to_wstring(i)).c_str());
        expected += "line " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(100, written);
    char buf[4096];
    DWORD got = 0;
    std::string seen;
    while (ReadFile(viewer, buf, sizeof buf, &got, nullptr) && got > 0) seen.append(buf, got);
    CloseHandle(viewer);
    EXPECT_EQ(native_text(expected), seen);
}

TEST_F(HeldFiles, EightProcessesWriteEveryLineWhileAViewerReads)
{
    clear_log();
    ASSERT_EQ(1, kelo_write_db_logstring(KELO_W("start")));
    holder viewer;
    ASSERT_EQ("held", start_holder(file("KELO_UPLOAD_DB.log"), L"readwritedelete read", &viewer));
    const int workers = 8, lines = 300;
    std::vector<int> pids;
    for (int w = 0; w < workers; w++)
        pids.push_back(start_child({child_program(), "lines", dir.string(), std::to_string(w), std::to_string(lines)}));
    std::vector<int> status = wait_children(pids, 600);
    EXPECT_EQ(0, stop_holder(&viewer));
    for (int w = 0; w < workers; w++) EXPECT_EQ(0, status[w]) << "worker " << w;

    // Every line once, whole, each worker's in its own order, beside each
    // worker's configuration line.
    std::istringstream in(log());
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ("start\r", line);
    std::set<std::string> seen;
    std::vector<int> next(workers, 0);
    int count = 0, configured = 0;
    while (std::getline(in, line)) {
        if (line == "Config Dir Set up: " + dir.string() + "\r") {
            configured++;
            continue;
        }
        count++;
        int w = -1, n = -1;
        char end = 0;
        ASSERT_EQ(3, std::sscanf(line.c_str(), "worker %d line %d%c", &w, &n, &end)) << line;
        ASSERT_EQ('\r', end) << line;
        ASSERT_TRUE(w >= 0 && w < workers) << line;
        EXPECT_EQ(next[w], n) << line;
        next[w] = n + 1;
        EXPECT_TRUE(seen.insert(line).second) << line;
    }
    EXPECT_EQ(workers * lines, count);
    EXPECT_EQ(workers, configured);
}

struct held_case {
    const char* file;
    std::string log; // of a new pair's save while the file is held
};

// A new pair's save writes to all three files; a scanner or a backup copy
// reads, shares only reading, and lets go after 300 ms or at the end.
TEST_F(HeldFiles, StoreFileHeldForAMomentIsWaitedFor)
{
    ASSERT_EQ(1, save(1));
    int n = 0;
    for (const char* name : {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db"}) {
        clear_log();
        const wstr fresh = local(("new" + std::to_string(++n) + ".txt").c_str());
        holder scanner;
        ASSERT_EQ("held", start_holder(file(name), L"read read 300", &scanner)) << name;
        EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 40 + n, 5, fresh.c_str(), "/r")) << name;
        EXPECT_EQ(0, stop_holder(&scanner)) << name;
        EXPECT_EQ("", log()) << name;
        std::uint64_t aux = 0;
        EXPECT_EQ(1, kelo_lookup_upload_record_l(fresh.c_str(), "/r", nullptr, &aux, nullptr, nullptr)) << name;
        EXPECT_EQ(40u + n, aux) << name;
    }
    EXPECT_EQ(1u, looked_up_aux1());
}

TEST_F(HeldFiles, StoreFileHeldLongerThanAWaitFailsTheSaveAndLosesNothing)
{
    ASSERT_EQ(1, save(1));
    const wstr fresh = local("new.txt");
    const held_case cases[] = {
        {"KELO_UPLOAD_DB.db", "ERROR: Cannot open " + shown("KELO_UPLOAD_DB.db") + "\nBad upload_db_fd!\n"},
        {"KELO_UPLOAD_TOC.db", "ERROR: Cannot open " + shown("KELO_UPLOAD_TOC.db") + "\n"},
        {"KELO_UPLOAD_NAMES.db", "ERROR: Cannot open " + shown("KELO_UPLOAD_NAMES.db") + "\n"},
    };
    for (const held_case& c : cases) {
        clear_log();
        const files_bytes before = store_bytes();
        holder scanner;
        ASSERT_EQ("held", start_holder(file(c.file), L"read read", &scanner)) << c.file;
        EXPECT_EQ(0, kelo_save_upload_record_for(1, 2, 3, 9, 5, fresh.c_str(), "/r")) << c.file;
        EXPECT_EQ(native_text(c.log), log()) << c.file;
        expect_unchanged(before, c.file);
        // Readers share with it: the pair saved before is still found, and
        // a known pair's save, which only reads the TOC and names files,
        // goes through.
        EXPECT_EQ(1u, looked_up_aux1()) << c.file;
        if (std::string(c.file) != "KELO_UPLOAD_DB.db") {
            EXPECT_EQ(1, save(1)) << c.file;
            EXPECT_EQ(before.db, read_file(db())) << c.file;
        }
        EXPECT_EQ(0, stop_holder(&scanner)) << c.file;
    }
    clear_log();
    EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 9, 5, fresh.c_str(), "/r"));
    EXPECT_EQ("", log());
}

std::uint32_t slept_ms = 0;
void counting_sleep(std::uint32_t ms)
{
    slept_ms += ms;
    plat_os.sleep_ms(ms);
}

// The client keeps the log open for writing itself, sharing reading only:
// the first line waits its second for it, the lines of the next 10 s try
// once each, and every line goes to standard error.
TEST_F(HeldFiles, LogTheClientHoldsForWritingIsWaitedForOnce)
{
    ASSERT_EQ(1, save(1));
    make_local("a.txt", "a");   // a lookup reads its current facts
    set_upload_db_log_level(1); // a lookup's line each
    clear_log();
    HANDLE client = CreateFileW(file("KELO_UPLOAD_DB.log").wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, client);
    slept_ms = 0;
    plat.sleep_ms = counting_sleep;
    testing::internal::CaptureStderr();
    int found = 0;
    for (int i = 0; i < 20; i++) found += looked_up_aux1() == 1;
    const std::string err = testing::internal::GetCapturedStderr();
    plat.sleep_ms = plat_os.sleep_ms;
    CloseHandle(client);
    EXPECT_EQ(20, found);
    EXPECT_EQ(1000u, slept_ms);
    const std::string refused = "ERROR: kelo_write_db_log Cannot open Log file\n:";
    const std::string line = "RECORD FOUND " + U8(l) + " ==> /r, hash:|" + k + "| at ofs 4\n";
    std::string::size_type at = 0;
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(refused, err.substr(at, refused.size())) << i;
        at = err.find('\n', at + refused.size());
        ASSERT_NE(std::string::npos, at) << i;
        ASSERT_EQ(line, err.substr(at + 1, line.size())) << i;
        at += 1 + line.size();
    }
    EXPECT_EQ(err.size(), at);
    // Let go, the log takes the next line at once.
    EXPECT_EQ(1, kelo_write_db_logstring(KELO_W("after")));
    EXPECT_EQ(native_text("after\n"), log());
}

} // namespace
