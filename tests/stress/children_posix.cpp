/*
 * Runs child processes for the tests: starts them with posix_spawn, polls for their end and kills
 * those that last too long. The process id from start_child is what the other functions take, and
 * a -1 from a failed start can go straight into wait_children. Waiting, stopping and killing all
 * reap the child, so its id must not be used again afterwards.
 */
#include "children.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

std::string child_program()
{
    return KELO_STRESS_CHILD;
}

int start_child(const std::vector<std::string>& args, const std::string& out_path)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file becomes descriptor 1 in the child only; this process keeps its own output.
    if (!out_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int r = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? static_cast<int>(pid) : -1;
}

std::vector<int> wait_children(const std::vector<int>& pids, int bound_seconds)
{
    std::vector<int> status(pids.size(), -1);
    std::vector<bool> done(pids.size(), false);
    for (std::size_t i = 0; i < pids.size(); i++) done[i] = pids[i] < 0;
    struct timespec start, now, pause = {0, 5 * 1000 * 1000};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        bool all = true;
        for (std::size_t i = 0; i < pids.size(); i++) {
            if (done[i]) continue;
            int st = 0;
            pid_t r = waitpid(pids[i], &st, WNOHANG);
            // A result of 0 means still running. An interrupted call is tried again next round,
            // and any other error ends the wait for that child with -1.
            if (r == pids[i] || (r < 0 && errno != EINTR)) {
                done[i] = true;
                status[i] = r == pids[i] && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            } else {
                all = false;
            }
        }
        if (all) return status;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Only whole seconds are compared, so with a bound of 10 the loop ends once they differ by
        // 11.
        if (now.tv_sec - start.tv_sec > bound_seconds) break;
        nanosleep(&pause, nullptr);
    }
    for (std::size_t i = 0; i < pids.size(); i++)
        if (!done[i]) kill_child(pids[i]);
    return status;
}

void kill_child(int pid)
{
    // A pid of -1 would make kill signal every process the caller may signal.
    if (pid < 0) return;
    kill(pid, SIGKILL);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
}

int stop_child(int pid)
{
    int st = 0;
    pid_t r;
    while ((r = waitpid(pid, &st, WNOHANG)) < 0 && errno == EINTR) {}
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    kill_child(pid);
    return -1;
}
