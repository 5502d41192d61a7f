// A process that forks while one of its threads is inside a call: the child
// must not inherit a call lock that nobody in it will ever release.
#include "platform/platform.h"
#include "stress/children.h"
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<int> lock_calls(0);
std::atomic<bool> inside(false), release(false);

// The first store lock of the test waits until the test lets it go, so that
// its call is still running when the other thread forks.
int held_lock(int fd, int kind, std::uint32_t wait_ms)
{
    if (lock_calls++ == 0) {
        inside = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return plat_os.lock(fd, kind, wait_ms);
}

class Fork : public StoreDir {};

TEST_F(Fork, ChildCanCallWhileAParentThreadWasInsideACall)
{
    const wstr a = wide_path(dir / "a"), b = wide_path(dir / "b");
    write_file(dir / "a", "a");
    write_file(dir / "b", "b");
    plat.lock = held_lock;
    std::thread saver([&] { EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/a")); });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::atomic<int> child(-1);
    std::thread forker([&] {
        pid_t pid = fork();
        if (pid == 0) {
            // The child saves and looks up on its own; its result is its exit status.
            std::uint64_t v = 0;
            int ok = kelo_save_upload_record_for(1, 2, 3, 6, 7, b.c_str(), "/b") == 1 &&
                     kelo_lookup_upload_record_l(b.c_str(), "/b", &v, &v, &v, &v) == 1;
            _exit(ok ? 0 : 1);
        }
        child = pid;
    });
    // Time for the fork to begin while the save still runs; then let the save end.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release = true;
    saver.join();
    forker.join();
    ASSERT_GT(child.load(), 0);
    // A child stuck on an inherited lock is killed at the bound and fails.
    EXPECT_EQ(0, wait_children({child.load()}, 20)[0]);
    plat = plat_os;

    std::uint64_t aux1 = 0, v = 0;
    EXPECT_EQ(1, kelo_lookup_upload_record_l(a.c_str(), "/a", &v, &aux1, &v, &v));
    EXPECT_EQ(4u, aux1);
    EXPECT_EQ(1, kelo_lookup_upload_record_l(b.c_str(), "/b", &v, &aux1, &v, &v));
    EXPECT_EQ(6u, aux1);
}

} // namespace
