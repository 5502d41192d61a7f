// Where the store's lock is taken: a save or a dump holds it exclusively
// around every read and write it makes, a lookup holds it shared, and nobody
// creates a file only to lock it. Recorded through the platform table: the
// descriptors' reads and writes, and any stream opened on a store file, from
// open to close.
#include "platform/platform.h"
#include "maintenance/examine.h"
#include "store/operations.h"
#include "store/store_lock.h"
#include "maintenance/store_repair.h"
#include "store_test_util.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Calls in the order they were made. The lock, read and write hooks add their event before they
// forward the call, so a call that fails is listed too. Nothing guards these vectors, so a
// recorded call has to stay on one thread.
std::vector<std::string> events;
std::vector<wstr> store_files;           // the three files whose streams are recorded
std::vector<plat_stream*> store_streams; // open streams on them

int record_lock(int fd, int kind, std::uint32_t wait_ms)
{
    events.push_back(kind == PLAT_LOCK_EXCLUSIVE ? "lock exclusive" : "lock shared");
    return plat_os.lock(fd, kind, wait_ms);
}
int record_unlock(int fd)
{
    events.push_back("unlock");
    return plat_os.unlock(fd);
}
// The read and write hooks do not look at fd: an access to any file through the table counts and
// has to lie inside the lock.
std::int64_t record_write(int fd, const void* buf, std::size_t n)
{
    events.push_back("write");
    return plat_os.write(fd, buf, n);
}
std::int64_t record_read(int fd, void* buf, std::size_t n)
{
    events.push_back("read");
    return plat_os.read(fd, buf, n);
}
// Logged under the same name as a plain write, so the check treats both alike.
std::int64_t record_pwrite(int fd, const void* buf, std::size_t n, std::int64_t ofs)
{
    events.push_back("write");
    return plat_os.pwrite(fd, buf, n, ofs);
}
std::int64_t record_pread(int fd, void* buf, std::size_t n, std::int64_t ofs)
{
    events.push_back("read");
    return plat_os.pread(fd, buf, n, ofs);
}
bool on_store_file(plat_stream* s)
{
    return std::find(store_streams.begin(), store_streams.end(), s) != store_streams.end();
}
// Unlike the other hooks this one calls the system first, because it needs the stream to remember
// it. A failed open leaves no event. Paths are compared as exact strings, so a store file opened
// under another spelling would go unrecorded.
plat_stream* record_stream_open(const kelo_wide* path, const kelo_wide* mode)
{
    plat_stream* s = plat_os.stream_open(path, mode);
    if (s && std::find(store_files.begin(), store_files.end(), wstr(path)) != store_files.end()) {
        store_streams.push_back(s);
        events.push_back("stream open");
    }
    return s;
}
std::size_t record_stream_read(plat_stream* s, void* buf, std::size_t n)
{
    if (on_store_file(s)) events.push_back("stream read");
    return plat_os.stream_read(s, buf, n);
}
int record_stream_close(plat_stream* s)
{
    if (on_store_file(s)) {
        // Forgotten before the real close: afterwards the same pointer may be handed out for an
        // unrelated stream, which would then pass for a store file.
        store_streams.erase(std::find(store_streams.begin(), store_streams.end(), s));
        events.push_back("stream close");
    }
    return plat_os.stream_close(s);
}
// Refuses at once, without waiting and without asking the system.
int refuse_lock(int, int, std::uint32_t)
{
    return 0;
}

class StoreLock : public Store {
  protected:
    // Starts a new recording. Table entries not set here, such as open, keep working unrecorded.
    // The test ends the recording itself with plat = plat_os.
    void record()
    {
        events.clear();
        store_files = {wide_path(db()), wide_path(toc()), wide_path(names())};
        store_streams.clear();
        plat.lock = record_lock;
        plat.unlock = record_unlock;
        plat.write = record_write;
        plat.read = record_read;
        plat.stream_open = record_stream_open;
        plat.stream_read = record_stream_read;
        plat.stream_close = record_stream_close;
        plat.pwrite = record_pwrite;
        plat.pread = record_pread;
    }
};

// lock is the last lock event expected from call, not necessarily the only one.
struct lock_case {
    const char* what;
    std::function<void(const wstr& a, const wstr& b)> call;
    const char* lock;
};

TEST_F(StoreLock, EveryStoreAccessOfACallLiesInsideItsLock)
{
    const wstr a = make_local("a.txt", "a"), b = make_local("b.txt", "b");
    const lock_case cases[] = {
        {"save of a new pair",
         [](const wstr&, const wstr& b) { kelo_save_upload_record_for(1, 2, 3, 4, 5, b.c_str(), "/r"); },
         "lock exclusive"},
        {"save of a known pair",
         [](const wstr& a, const wstr&) { kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r"); },
         "lock exclusive"},
        {"lookup",
         [](const wstr& a, const wstr&) {
             std::uint64_t v;
             kelo_lookup_upload_record_l(a.c_str(), "/r", &v, &v, &v, &v);
         },
         "lock shared"},
        {"dump", [](const wstr&, const wstr&) { kelo_dump_upload_db(0); }, "lock exclusive"},
        // What the tool's list, check and stats read through, and its repair.
        {"reading for the tool",
         [](const wstr&, const wstr&) {
             // The callback reads nothing itself, so the reads demanded at the end of the loop
             // must come from kelo_read_store. The same holds for the repair case.
             kelo_read_store([](const kelo_examine_store*, void*) { return 1; }, nullptr, nullptr);
         },
         "lock shared"},
        {"repair",
         [](const wstr&, const wstr&) {
             kelo_repair_under_lock([](kelo_examine_store*, void*) { return 1; }, nullptr, nullptr);
         },
         "lock exclusive"},
    };
    for (const lock_case& c : cases) {
        // Each case starts from a store holding just the pair of a and "/r", so that b is new and
        // a is known whatever the case before saved. This happens before record(), which keeps the
        // setup out of the events.
        for (const fs::path& p : {db(), toc(), names()}) fs::remove(p);
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r"));
        record();
        c.call(a, b);
        // Put back before the first ASSERT, which leaves the test body when it fails and would
        // leave the hooks installed.
        plat = plat_os;
        // A lock and its unlock are the least a call can show; back() below also needs a list that
        // is not empty.
        ASSERT_GE(events.size(), 2u) << c.what;
        EXPECT_EQ("unlock", events.back()) << c.what;
        // A save may read ahead under the shared lock, let it go, then take
        // the exclusive one: every access lies inside a lock, every write
        // inside the exclusive one, and the call ends in the lock it names.
        int reads = 0;
        // held is the lock in force, empty between locks; last outlives the unlock. For example
        // "lock shared", read, unlock, "lock exclusive", write, unlock ends with held empty, last
        // "lock exclusive" and reads 1.
        std::string held, last;
        for (const std::string& e : events) {
            // rfind from position 0 tests for a prefix, so "unlock" does not match.
            if (e.rfind("lock ", 0) == 0) {
                EXPECT_EQ("", held) << c.what << ": " << e << " while holding " << held;
                held = last = e;
            } else if (e == "unlock") {
                EXPECT_NE("", held) << c.what << ": unlock without a lock";
                held.clear();
            } else {
                EXPECT_NE("", held) << c.what << ": " << e << " outside the lock";
                // Catches an event name this loop does not know, so a new hook cannot slip through
                // unchecked.
                EXPECT_TRUE(e == "read" || e == "write" || e == "stream open" || e == "stream read" ||
                            e == "stream close")
                    << c.what << ": " << e;
                if (e == "write") { EXPECT_EQ("lock exclusive", held) << c.what << ": a write under " << held; }
            }
            reads += e == "read" || e == "stream read";
        }
        EXPECT_EQ(c.lock, last) << c.what;
        // Each call reads the store; a read the recording misses cannot be checked.
        EXPECT_GT(reads, 0) << c.what;
        EXPECT_TRUE(store_streams.empty()) << c.what << ": a store stream left open";
    }
}

TEST_F(StoreLock, ReadersWithoutADbFileLockNothingAndCreateNothing)
{
    const wstr a = make_local("a.txt", "a");
    record();
    std::uint64_t v = 0;
    EXPECT_EQ(0, kelo_lookup_upload_record_l(a.c_str(), "/r", &v, &v, &v, &v));
    EXPECT_EQ(0, kelo_dump_upload_db(0));
    plat = plat_os;
    // Opening a descriptor is not recorded, so an empty list alone would not rule out a file being
    // created; the next line does.
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(fs::exists(db()) || fs::exists(toc()) || fs::exists(names()) || fs::exists(dump()));
}

struct refused_case {
    const char* what;
    std::function<int(const wstr& a)> call;
    int result;
};

TEST_F(StoreLock, LockThatCannotBeTakenFailsTheCallBeforeItTouchesTheStore)
{
    const wstr a = make_local("a.txt", "a"), b = make_local("b.txt", "b");
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r"));
    const files_bytes before = store_bytes();
    // The save uses b, which is not in the store yet, so a save that went through would change the
    // bytes compared below.
    const refused_case cases[] = {
        {"save", [&](const wstr&) { return kelo_save_upload_record_for(1, 2, 3, 4, 5, b.c_str(), "/r"); }, 0},
        {"lookup",
         [](const wstr& a) {
             std::uint64_t v = 9;
             int r = kelo_lookup_upload_record_l(a.c_str(), "/r", &v, &v, &v, &v);
             // Folds two conditions into one result: the lookup returned 0 and left the 9 in v
             // alone. Anything else gives -1.
             return r == 0 && v == 9 ? 0 : -1;
         },
         0},
        {"dump", [](const wstr&) { return kelo_dump_upload_db(0); }, 0},
    };
    for (const refused_case& c : cases) {
        clear_log();
        // Only the lock is replaced. Reads and writes stay real, so a call that went on regardless
        // would show in the files.
        plat.lock = refuse_lock;
        EXPECT_EQ(c.result, c.call(a)) << c.what;
        plat = plat_os;
        EXPECT_EQ(native_text("ERROR: Cannot lock " + shown("KELO_UPLOAD_DB.db") + "\n"), log()) << c.what;
        expect_unchanged(before, c.what);
        EXPECT_FALSE(fs::exists(dump())) << c.what;
    }
}

// Installs no hooks: these tests contend for real locks.
class LockWait : public Store {};

// A wait short enough for a test; the entry points wait KELO_LOCK_WAIT_MS.
const std::uint32_t SHORT_WAIT_MS = 50;

struct holder_case {
    const char* what;
    int open_mode;
    int kind;
};

TEST_F(LockWait, HolderThatNeverLetsGoFailsEveryCallAfterTheWait)
{
    const wstr a = make_local("a.txt", "a"), b = make_local("b.txt", "b");
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r"));
    const files_bytes before = store_bytes();
    const std::string cannot_lock = native_text("ERROR: Cannot lock " + shown("KELO_UPLOAD_DB.db") + "\n");
    const wstr db_path = wide_path(db());
    // A reader holding the lock stops saves only; a writer stops every call.
    const holder_case holders[] = {{"shared holder", PLAT_READ_ONLY, PLAT_LOCK_SHARED},
                                   {"exclusive holder", PLAT_WRITE_CREATE, PLAT_LOCK_EXCLUSIVE}};
    for (const holder_case& h : holders) {
        // The holder is a second descriptor in the test's own process, so the lock must conflict
        // between descriptors and not merely between processes.
        int holder = plat.open(db_path.c_str(), h.open_mode);
        ASSERT_GE(holder, 0) << h.what;
        ASSERT_EQ(1, plat.lock(holder, h.kind, 0)) << h.what;
        clear_log();
        // Called below the public entry point because this function takes the wait as an argument.
        EXPECT_EQ(kelo_fail(KELO_BUSY, KELO_FILE_DB), kelo_store_save(1, 2, 3, 4, 5, b.c_str(), "/r", SHORT_WAIT_MS))
            << h.what;
        EXPECT_EQ(cannot_lock, log()) << h.what;
        std::uint64_t v = 9;
        if (h.kind == PLAT_LOCK_SHARED) {
            EXPECT_EQ(kelo_ok(), kelo_store_lookup(a.c_str(), "/r", &v, &v, &v, &v, SHORT_WAIT_MS)) << h.what;
        } else {
            // Drops the save's line, so that the log compared below holds one line from the lookup
            // and one from the dump.
            clear_log();
            EXPECT_EQ(kelo_fail(KELO_BUSY, KELO_FILE_DB),
                      kelo_store_lookup(a.c_str(), "/r", &v, &v, &v, &v, SHORT_WAIT_MS))
                << h.what;
            EXPECT_EQ(9u, v) << h.what;
            EXPECT_EQ(kelo_fail(KELO_BUSY, KELO_FILE_DB), kelo_store_dump(nullptr, nullptr, SHORT_WAIT_MS)) << h.what;
            EXPECT_FALSE(fs::exists(dump())) << h.what;
            EXPECT_EQ(cannot_lock + cannot_lock, log()) << h.what;
        }
        expect_unchanged(before, h.what);
        // The next holder locks with a wait of 0 and would fail if this one still held on.
        EXPECT_EQ(1, plat.unlock(holder));
        EXPECT_EQ(1, plat.close(holder));
    }
    // Let go, the store is there for everyone again.
    EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, b.c_str(), "/r"));
}

TEST_F(LockWait, WaiterGoesOnWhenTheHolderLetsGo)
{
    const wstr a = make_local("a.txt", "a");
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r"));
    const wstr db_path = wide_path(db());
    int holder = plat.open(db_path.c_str(), PLAT_WRITE_CREATE);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(1, plat.lock(holder, PLAT_LOCK_EXCLUSIVE, 0));
    std::atomic<bool> released{false};
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Set before the unlock: the other way round, the save could finish and the test read
        // false although the lock had been respected.
        released = true;
        plat.unlock(holder);
    });
    // The full wait: far longer than the holder takes.
    EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 9, 5, a.c_str(), "/r"));
    // A save that ignored the lock would normally return well within the 200 ms and find false
    // here. The checks while t runs are EXPECTs, since leaving the body with t unjoined would end
    // the program.
    EXPECT_TRUE(released.load());
    // Joined before the close, so that the thread does not unlock a closed descriptor.
    t.join();
    plat.close(holder);
    std::uint64_t aux = 0;
    EXPECT_EQ(1, kelo_lookup_upload_record_l(a.c_str(), "/r", nullptr, &aux, nullptr, nullptr));
    // The first save wrote 4, so 9 shows that the waiting save reached the store.
    EXPECT_EQ(9u, aux);
}

} // namespace
