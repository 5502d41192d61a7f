// The pairs that the stress and crash children save, and the values they
// write, shared by the children and the tests that check the store after
// them. Local paths are files under <dir>/local that the test creates.
#ifndef KELO_STRESS_PAIRS_H
#define KELO_STRESS_PAIRS_H

#include <cstdint>
#include <string>

// Stress: every worker saves its own distinct pairs, and all of them save
// the shared pairs. Few distinct paths, so the names file stays small while
// the pairs are many.
const int STRESS_WORKERS = 8;
const int STRESS_DISTINCT = 500;
const int STRESS_SHARED = 50;
const int STRESS_LOCALS_PER_WORKER = 25; // distinct pair i uses local i % 25 ...
const int STRESS_REMOTES = 20;           // ... and remote i / 25
const int STRESS_SHARED_LOCALS = 5;      // shared pair j uses local j % 5 ...
const int STRESS_SHARED_REMOTES = 10;    // ... and remote j / 5

inline std::string stress_local(const std::string& dir, int worker, int i)
{
    return dir + "/local/w" + std::to_string(worker) + "_" + std::to_string(i % STRESS_LOCALS_PER_WORKER) + ".txt";
}
inline std::string stress_remote(int i)
{
    return "/remote/r" + std::to_string(i / STRESS_LOCALS_PER_WORKER);
}
inline std::string shared_local(const std::string& dir, int j)
{
    return dir + "/local/shared_" + std::to_string(j % STRESS_SHARED_LOCALS) + ".txt";
}
inline std::string shared_remote(int j)
{
    return "/remote/shared/s" + std::to_string(j / STRESS_SHARED_LOCALS);
}

// The values a save writes say who wrote them, so that a lookup can tell a
// value one of the pair's saves wrote from anything else.
inline std::uint64_t distinct_aux1(int worker, int i)
{
    return 0xD000000000000000ULL | (static_cast<std::uint64_t>(worker) << 16) | static_cast<std::uint64_t>(i);
}
inline std::uint64_t shared_aux1(int worker, int j)
{
    return 0x5000000000000000ULL | (static_cast<std::uint64_t>(worker) << 16) | static_cast<std::uint64_t>(j);
}
// The modification time follows aux1, so a record mixed from two saves shows.
inline std::uint64_t mod_time_for(std::uint64_t aux1)
{
    return aux1 ^ 0x0000FFFF00000000ULL;
}
inline bool is_shared_value(std::uint64_t aux1, int j)
{
    return (aux1 >> 60) == 0x5 && ((aux1 >> 16) & 0xFFFF) < static_cast<std::uint64_t>(STRESS_WORKERS) &&
           (aux1 & 0xFFFF) == static_cast<std::uint64_t>(j) && ((aux1 >> 32) & 0x0FFFFFFF) == 0;
}

// Crash: each child saves new pairs until it is killed; pair i of child c.
const int CRASH_LOCALS = 50;
const int CRASH_REMOTES = 20;
const int CRASH_PAIRS_PER_CHILD = CRASH_LOCALS * CRASH_REMOTES;
inline std::string crash_local(const std::string& dir, int child, int i)
{
    return dir + "/local/c" + std::to_string(child) + "_" + std::to_string(i / CRASH_REMOTES) + ".txt";
}
inline std::string crash_remote(int i)
{
    return "/crash/r" + std::to_string(i % CRASH_REMOTES);
}
inline std::uint64_t crash_aux1(int child, int i)
{
    return 0xC000000000000000ULL | (static_cast<std::uint64_t>(child) << 16) | static_cast<std::uint64_t>(i);
}

// First saves: one new pair that two processes save at once.
inline std::string first_save_local(const std::string& dir)
{
    return dir + "/local/first.txt";
}
const char* const FIRST_SAVE_REMOTE = "/remote/first.txt";

#endif
