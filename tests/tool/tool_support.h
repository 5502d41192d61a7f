// Running the built kelodb as a user does, and the small stores its tests
// start from.
#ifndef KELODB_TOOL_SUPPORT_H
#define KELODB_TOOL_SUPPORT_H

#include "test_support.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct tool_result {
    int status; // exit status, or -1 when the tool did not exit normally
    std::string out, err;
};

// Runs the built kelodb with args; stdin is empty.
tool_result kelodb(const std::vector<std::string>& args);
// Runs any program found on PATH with args.
tool_result run_program(const std::vector<std::string>& argv);
// Sets a file's last-write time to unix_seconds + nanoseconds.
void set_mod_time(const std::filesystem::path& p, std::int64_t unix_seconds, long nanoseconds);

// Every file of the directory with its bytes, by name.
std::map<std::string, std::string> dir_bytes(const std::filesystem::path& dir);
// The three store files' bytes, by name; absent files are left out.
std::map<std::string, std::string> store_bytes(const std::filesystem::path& dir);
// The backup folders in dir.
std::vector<std::filesystem::path> backups(const std::filesystem::path& dir);
// Appends bytes to file p.
void append(const std::filesystem::path& p, const std::string& bytes);
// Writes v little-endian over the 4 bytes of file p at at.
void put32(const std::filesystem::path& p, std::size_t at, std::uint32_t v);
// Cuts the last bytes off file p.
void cut(const std::filesystem::path& p, std::size_t bytes);
// The lines of text, each without its '\n'; text after the last '\n' is
// left out.
std::vector<std::string> lines_of(const std::string& text);

// The record key of a pair, as the library computes it.
std::string pair_key(const std::string& local, const std::string& remote);

// A store of three pairs saved through the library, with made-up times and
// sizes so that no local file is needed:
//   DB record 0 at 4:   /data/a.txt ==> /remote/a.txt   (TOC record 0 at 4)
//   DB record 1 at 132: /data/a.txt ==> /remote/a2.txt  (TOC record 1 at 84)
//   DB record 2 at 260: /data/b.txt ==> /remote/b.txt   (TOC record 2 at 164)
//   names: a.txt local at 4, /remote/a.txt at 8276, /remote/a2.txt at 16548,
//          b.txt local at 24820, /remote/b.txt at 33092
// The keys of its three pairs.
inline std::string ka()
{
    return pair_key("/data/a.txt", "/remote/a.txt");
}
inline std::string ka2()
{
    return pair_key("/data/a.txt", "/remote/a2.txt");
}
inline std::string kb()
{
    return pair_key("/data/b.txt", "/remote/b.txt");
}

// What check and stats print first for that store: its three files.
inline const std::string three_file_lines = "KELO_UPLOAD_DB.db: 388 bytes, 3 upload records\n"
                                            "KELO_UPLOAD_TOC.db: 244 bytes, 3 TOC records\n"
                                            "KELO_UPLOAD_NAMES.db: 41364 bytes, 5 name records\n";
// What stats prints for it.
inline const std::string three_stats = three_file_lines +
                                       "name records: 2 local, 3 remote\n"
                                       "distinct local paths: 2\n"
                                       "distinct remote paths: 3\n"
                                       "KELO_UPLOAD_DB.db: last record at ofs 260 of 2147483520 (0.00% full)\n"
                                       "KELO_UPLOAD_TOC.db: last record at ofs 164 of 2147483647 (0.00% full)\n"
                                       "KELO_UPLOAD_NAMES.db: last record at ofs 33092 of 2147483647 (0.00% full)\n"
                                       "room for about 129802 more new pairs, each with two new paths\n"
                                       "reclaimable by kelodb compact: 0 bytes\n";

class ToolStore : public StoreDir {
  protected:
    void save_three();
    std::string d() const { return dir.string(); }
};

#endif
