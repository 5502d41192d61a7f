// Another process using the same store: it saves the pairs it is asked to,
// one at a time, so that a benchmark can time this process's next calls.
#ifndef KELO_BENCH_PEER_H
#define KELO_BENCH_PEER_H

#include <cstdint>
#include <string>

struct bench_peer {
    int pid;
    int to_peer;   // pair numbers, 8 bytes each
    int from_peer; // one byte per save: '1' saved, '0' failed
};

// Forks the peer, with the store at dir (UTF-8) and nothing logged.
// Returns 1 when it runs.
int peer_start(bench_peer* p, const std::string& dir);

// Has the peer save the pair numbered n (bench_make_pair) and waits for it.
// Returns 1 when the save returned 1.
int peer_save(bench_peer* p, std::uint64_t n);

// Ends the peer and waits for it.
void peer_stop(bench_peer* p);

#endif
