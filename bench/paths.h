// Paths a desktop client meets: Windows-style local paths of 40 to 120
// characters, remote paths of similar length, a few of them not ASCII.
#ifndef KELO_BENCH_PATHS_H
#define KELO_BENCH_PATHS_H

#include "KELODesktopDB.h"

#include <cstdint>
#include <string>

typedef std::basic_string<kelo_wide> bench_wide;

struct bench_pair {
    bench_wide local;
    std::string remote;
};

// The pair numbered n: the same n gives the same paths in every run, and
// different n give different pairs.
bench_pair bench_make_pair(std::uint64_t n);

// UTF-8 to UTF-16 (well-formed text only, as the benchmarks make).
bench_wide bench_widen(const std::string& s);

#endif
