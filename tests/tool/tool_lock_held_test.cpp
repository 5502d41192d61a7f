// kelodb beside another process that holds the store's lock and has
// stopped (a debugger, SIGSTOP): every command gives up after the library's
// wait, says why, exits 2 and changes nothing. The wait is the shipped one
// (30 s), timed here, so the commands run side by side.
#include "tool_support.h"

#include "platform/platform.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ToolLockHeld : public ToolStore {
  protected:
    void TearDown() override
    {
        release_holder();
        ToolStore::TearDown();
    }

    // A child process takes the exclusive lock on the DB file through the
    // platform layer, as a saving client does, and is then stopped.
    void start_stopped_holder()
    {
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        const wstr db = wide_path(dir / "KELO_UPLOAD_DB.db");
        holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test
            close(ready[0]);
            int fd = plat_os.open(db.c_str(), PLAT_WRITE_CREATE);
            char ok = fd >= 0 && plat_os.lock(fd, PLAT_LOCK_EXCLUSIVE, 0) ? 'L' : 'F';
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(ready[1]);
        char got = 0;
        ASSERT_EQ(1, read(ready[0], &got, 1));
        close(ready[0]);
        ASSERT_EQ('L', got);
        ASSERT_EQ(0, kill(holder, SIGSTOP));
    }

    void release_holder()
    {
        if (holder <= 0) return;
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        holder = -1;
    }

    pid_t holder = -1;
};

struct held_case {
    const char* cmd;
    std::vector<std::string> args; // after --dir DIR
    int logs;                      // the library logs at threshold 1 for this command
};

const char* const held_elsewhere =
    ": the store's lock could not be taken: another process is holding it, or the system refused it\n";

} // namespace

TEST_F(ToolLockHeld, EveryCommandGivesUpOnAStoppedHolderAndChangesNothing)
{
    save_three();
    write_file(dir / "c.txt", "c");
    const std::string db_before = read_file(dir / "KELO_UPLOAD_DB.db"),
                      toc_before = read_file(dir / "KELO_UPLOAD_TOC.db"),
                      names_before = read_file(dir / "KELO_UPLOAD_NAMES.db");
    start_stopped_holder();

    const held_case cases[] = {
        {"check", {}, 0},
        {"stats", {}, 0},
        {"list", {}, 0},
        {"repair", {}, 0},
        {"dump", {}, 1},
        {"lookup", {"/data/a.txt", "/remote/a.txt"}, 1},
        {"save", {(dir / "c.txt").string(), "/remote/c.txt"}, 1},
    };
    // Each run with the seconds it took: the wait is the real one, so a
    // command gives up no sooner than 30 s, and well before a minute.
    std::vector<std::future<std::pair<tool_result, double>>> runs;
    for (const held_case& c : cases) {
        std::vector<std::string> args = {c.cmd, "--dir", d()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        runs.push_back(std::async(std::launch::async, [args] {
            const auto start = std::chrono::steady_clock::now();
            tool_result r = kelodb(args);
            return std::make_pair(r, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }));
    }
    std::string expected_log;
    for (std::size_t i = 0; i < runs.size(); i++) {
        const held_case& c = cases[i];
        const std::pair<tool_result, double> run = runs[i].get();
        const tool_result& r = run.first;
        EXPECT_GE(run.second, 30.0) << c.cmd;
        EXPECT_LT(run.second, 60.0) << c.cmd;
        std::printf("kelodb %s gave up after %.1f s\n", c.cmd, run.second);
        EXPECT_EQ(2, r.status) << c.cmd;
        EXPECT_EQ("", r.out) << c.cmd;
        EXPECT_EQ(std::string("kelodb ") + c.cmd + held_elsewhere, r.err) << c.cmd;
        if (c.logs) expected_log += "ERROR: Cannot lock " + d() + "/KELO_UPLOAD_DB.db\n";
    }
    EXPECT_EQ(db_before, read_file(dir / "KELO_UPLOAD_DB.db"));
    EXPECT_EQ(toc_before, read_file(dir / "KELO_UPLOAD_TOC.db"));
    EXPECT_EQ(names_before, read_file(dir / "KELO_UPLOAD_NAMES.db"));
    EXPECT_FALSE(fs::exists(dir / "KELO_UPLOAD_DB.txt"));
    EXPECT_EQ(expected_log, log());

    // Once the holder is gone, the store is everyone's again.
    release_holder();
    tool_result r = kelodb({"check", "--dir", d()});
    EXPECT_EQ(0, r.status) << r.err;
    r = kelodb({"lookup", "--dir", d(), "/data/a.txt", "/remote/a.txt"});
    EXPECT_EQ(0, r.status) << r.err;
}
