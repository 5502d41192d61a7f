// The Linux side of the same calls: makes them through the built shared
// library in the directory given, so that the Windows run can compare the
// store files that the Microsoft-ABI client leaves with these.
//   kelo_same_calls_writer DIR      (DIR exists; exit 0: every check passed)
#include "files.h"
#include "same_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

void report(const char* what, bool ok)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
}

bool release(char* greeting)
{
    std::free(greeting);
    return true;
}

// The local file of the same calls, with its contents and last-write time.
bool make_same_file()
{
    const kelo_wide* w = SAME_FILE_NAME;
    const std::string name = fs::path(std::u16string(w, w + std::char_traits<kelo_wide>::length(w))).u8string();
    write_file(name, std::string(same_file_bytes, same_file_size));
    // File times count 100 ns from 1601; Unix times count from 1970.
    const long long unix_100ns = static_cast<long long>(same_file_time) - 116444736000000000LL;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unix_100ns / 10000000);
    times[1].tv_nsec = static_cast<long>(unix_100ns % 10000000) * 100;
    return fs::file_size(name) == same_file_size && utimensat(AT_FDCWD, name.c_str(), times, 0) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelo_same_calls_writer DIR\n");
        return 2;
    }
    const fs::path dir = fs::absolute(argv[1]);
    if (chdir(dir.c_str()) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    int failed = 0;
    bool made = make_same_file();
    report("local file made", made);
    if (!made) failed++;
    failed += same_calls_run(wide_path(dir).c_str(), report, release);
    std::printf(failed ? "failed\n" : "passed\n");
    return failed ? 1 : 0;
}
