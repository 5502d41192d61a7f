#include "tool_support.h"

#include "key/key.h"
#include "store/records.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

tool_result run(const std::string& program, const std::vector<std::string>& args, int search_path)
{
    // Tests may run the tool from several threads at once.
    static std::atomic<int> counter{0};
    // The process id separates test processes and the counter separates calls within one, so no
    // two running calls share output files.
    fs::path base =
        fs::temp_directory_path() / ("kelodb_run_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    std::string out_path = base.string() + ".out", err_path = base.string() + ".err";
    std::vector<std::string> all = args;
    all.insert(all.begin(), program);
    // The pointers in argv refer to the strings in all, so all must not change from here on.
    // Everything is built before fork, as a child forked from a threaded process should not
    // allocate memory.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    tool_result r{-1, "", ""};
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 126 marks a failed redirection and 127 below a failed exec; callers see either as an
        // ordinary exit status.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (search_path)
            execvp(argv[0], argv.data());
        else
            execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // A failed fork or a child ended by a signal leaves status at -1.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    std::error_code ec;
    fs::remove(out_path, ec);
    fs::remove(err_path, ec);
    return r;
}

} // namespace

tool_result kelodb(const std::vector<std::string>& args)
{
    return run(KELODB_PATH, args, 0);
}

tool_result run_program(const std::vector<std::string>& argv)
{
    // argv must hold at least the program name.
    std::vector<std::string> rest(argv.begin() + 1, argv.end());
    return run(argv[0], rest, 1);
}

void set_mod_time(const fs::path& p, std::int64_t unix_seconds, long nanoseconds)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unix_seconds);
    times[0].tv_nsec = times[1].tv_nsec = nanoseconds;
    ASSERT_EQ(0, utimensat(AT_FDCWD, p.c_str(), times, 0));
}

std::map<std::string, std::string> dir_bytes(const fs::path& dir)
{
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(dir)) m[e.path().filename().string()] = read_file(e.path());
    return m;
}

std::map<std::string, std::string> store_bytes(const fs::path& dir)
{
    std::map<std::string, std::string> m;
    for (const char* f : {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db"})
        if (fs::exists(dir / f)) m[f] = read_file(dir / f);
    return m;
}

std::vector<fs::path> backups(const fs::path& dir)
{
    std::vector<fs::path> v;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("KELO_UPLOAD_BACKUP_", 0) == 0) v.push_back(e.path());
    return v;
}

void append(const fs::path& p, const std::string& bytes)
{
    write_file(p, read_file(p) + bytes);
}

void put32(const fs::path& p, std::size_t at, std::uint32_t v)
{
    std::string b = read_file(p);
    // Stops before writing if the four bytes would pass the end, so the file never grows.
    ASSERT_LE(at + 4, b.size());
    kelo_put_u32(reinterpret_cast<unsigned char*>(&b[at]), v);
    write_file(p, b);
}

void cut(const fs::path& p, std::size_t bytes)
{
    std::string b = read_file(p);
    write_file(p, b.substr(0, b.size() - bytes));
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    // An empty line is kept: "a\n\nb" gives "a" and "".
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    return lines;
}

std::string pair_key(const std::string& local, const std::string& remote)
{
    char hh[KELO_KEY_FIELD] = {0};
    kelo_path_hash(W(local).c_str(), remote.c_str(), hh);
    return hh;
}

void ToolStore::save_three()
{
    // 2009-03-03T16:05:09Z and one hour later, as file times.
    const std::uint64_t t = 128805699090000000ULL, hour = 36000000000ULL;
    // The order of the saves fixes the record positions that the header lists. The second pair
    // reuses the local path of the first, so three pairs give five names, not six.
    ASSERT_EQ(1, kelo_save_upload_record_for(t + hour, t, 1000, 11, 12, W("/data/a.txt").c_str(), "/remote/a.txt"));
    ASSERT_EQ(1, kelo_save_upload_record_for(t + hour, t, 1000, 21, 22, W("/data/a.txt").c_str(), "/remote/a2.txt"));
    ASSERT_EQ(1, kelo_save_upload_record_for(t + 2 * hour, t + hour, 2000, 31, 32, W("/data/b.txt").c_str(),
                                             "/remote/b.txt"));
    clear_log();
}
