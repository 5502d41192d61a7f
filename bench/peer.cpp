/*
 * Runs a second client process that saves pairs on request. peer_start forks a child joined by two
 * pipes; peer_save sends it a pair's number and blocks until one byte, '1' or '0', tells how the
 * save went, so a peer handles one request at a time. peer_stop ends the child and collects its
 * status.
 */
#include "peer.h"

#include "paths.h"

#include "KELODesktopDB.h"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace {

void serve(const std::string& dir, int in, int out)
{
    bench_wide dir_w(dir.begin(), dir.end());
    set_upload_db_config_dir(dir_w.c_str());
    set_upload_db_log_level(-1);
    std::uint64_t n;
    while (read(in, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
        bench_pair p = bench_make_pair(n);
        int ok = kelo_save_upload_record_for(132000000000000000ULL + n, 131000000000000000ULL + n, 1000 + n, n, 7,
                                             p.local.c_str(), p.remote.c_str());
        char c = ok ? '1' : '0';
        if (write(out, &c, 1) != 1) break;
    }
    // Leaves without returning into peer_start, where the child would carry on as a second copy of
    // the benchmark, and without running the exit handlers inherited from the parent.
    _exit(0);
}

} // namespace

int peer_start(bench_peer* p, const std::string& dir)
{
    int to[2], from[2];
    if (pipe(to) != 0) return 0;
    if (pipe(from) != 0) {
        close(to[0]);
        close(to[1]);
        return 0;
    }
    pid_t pid = fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        close(to[1]);
        close(from[0]);
        serve(dir, to[0], from[1]);
    }
    close(to[0]);
    close(from[1]);
    p->pid = pid;
    p->to_peer = to[1];
    p->from_peer = from[0];
    return 1;
}

int peer_save(bench_peer* p, std::uint64_t n)
{
    char c = 0;
    return write(p->to_peer, &n, sizeof n) == static_cast<ssize_t>(sizeof n) && read(p->from_peer, &c, 1) == 1 &&
           c == '1';
}

void peer_stop(bench_peer* p)
{
    // Peers forked later hold this one's pipe too: it never sees the end.
    kill(p->pid, SIGTERM);
    close(p->to_peer);
    close(p->from_peer);
    int status = 0;
    waitpid(p->pid, &status, 0);
}
