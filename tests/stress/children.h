// What the stress and crash tests share: starting the child program, waiting
// for it with a bound, and reading a store file record by record.
#ifndef KELO_STRESS_CHILDREN_H
#define KELO_STRESS_CHILDREN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The child program's path, for args[0].
std::string child_program();

// Starts the child program with args; its standard output goes to out_path
// when given. Returns the process id, or -1.
int start_child(const std::vector<std::string>& args, const std::string& out_path = std::string());

// Waits for every child. A child still running after bound_seconds is
// killed and counts as failed, so that a deadlock fails the test instead of
// holding it. Returns each child's exit status (-1: killed or not started).
std::vector<int> wait_children(const std::vector<int>& pids, int bound_seconds);

// Sends SIGKILL and reaps the child.
void kill_child(int pid);

// Kills the child unless it has already ended. Returns its exit status, or -1
// when it was killed.
int stop_child(int pid);

// One store file seen as its header and fixed-size records.
struct store_file {
    std::size_t size = 0;
    bool header_ok = false;
    std::size_t records = 0; // whole records after the header
    std::size_t invalid = 0; // whole records without DB_MAGIC at both ends
    std::size_t tail = 0;    // bytes after the last whole record
    std::vector<std::string> record_bytes;
};
store_file read_store_file(const std::string& path, std::size_t record_size);

std::uint32_t get32(const std::string& bytes, std::size_t at);
std::uint64_t get64(const std::string& bytes, std::size_t at);

#endif
