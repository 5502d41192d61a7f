// A client of KELODesktopDB: remembers that it uploaded a file, then asks
// whether the file changed since. Built against the installed package.
//   consumer CONFIG_DIR
#include <KELODesktopDB.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#if defined(_WIN32)
#include <windows.h>
#endif

// The library takes UTF-16 paths; this client's paths are ASCII.
static std::basic_string<kelo_wide> widen(const std::string& s)
{
    return std::basic_string<kelo_wide>(s.begin(), s.end());
}

// Where the log ends now: what the next call logs comes after it.
static long log_end(const std::string& log)
{
    std::FILE* f = std::fopen(log.c_str(), "rb");
    long end = f && std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : 0;
    if (f) std::fclose(f);
    return end;
}

// Why a call returned 0: the last error line it logged, else its last line
// (the log is shared, so read it right away; docs/api.md lists each reason).
static std::string why(const std::string& log, long since)
{
    std::string added, last;
    std::FILE* f = std::fopen(log.c_str(), "rb");
    if (f && std::fseek(f, since, SEEK_SET) == 0)
        for (int c; (c = std::fgetc(f)) != EOF;) added += static_cast<char>(c);
    if (f) std::fclose(f);
    for (std::size_t at = 0, eol; at < added.size(); at = eol + 1) {
        eol = added.find('\n', at);
        if (eol == std::string::npos) eol = added.size();
        std::string line = added.substr(at, eol - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 7, "ERROR: ") == 0 || (!line.empty() && last.compare(0, 7, "ERROR: ") != 0)) last = line;
    }
    return last.empty() ? "nothing logged (the log could not be written)" : last;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer CONFIG_DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    std::string local = dir + "/report.txt";
    const char* remote = "/backup/report.txt";

    std::FILE* f = std::fopen(local.c_str(), "wb");
    if (!f) return 1;
    std::fputs("quarterly figures\n", f);
    std::fclose(f);

    set_upload_db_config_dir(widen(dir).c_str());
    std::string log = dir + "/KELO_UPLOAD_DB.log";

    // After the upload: upload time, modification time and size 0 mean
    // "now" and "read them from the file"; aux1 and aux2 are ours to choose.
    long since = log_end(log);
    if (!kelo_save_upload_record_for(0, 0, 0, 42, 0, widen(local).c_str(), remote)) {
        std::printf("not saved: %s\n", why(log, since).c_str());
        return 1;
    }

    // Later: has the file changed since its upload?
    std::uint64_t stored_mod = 0, aux1 = 0, size = 0, current_mod = 0;
    since = log_end(log);
    if (!kelo_lookup_upload_record_l(widen(local).c_str(), remote, &stored_mod, &aux1, &size, &current_mod)) {
        std::printf("not found: %s\n", why(log, since).c_str());
        return 1;
    }
    std::printf("%s: aux1 %llu, %llu bytes, %s\n", local.c_str(), static_cast<unsigned long long>(aux1),
                static_cast<unsigned long long>(size), stored_mod == current_mod ? "unchanged" : "changed");

    kelo_dump_upload_db(0); // writes KELO_UPLOAD_DB.txt beside the store
    char* hello = desktopDBMain(1);
    std::printf("%s\n", hello);
    // The caller owns the greeting. On Windows it is on the process heap,
    // which HeapFree reaches whatever C runtime this program uses.
#if defined(_WIN32)
    HeapFree(GetProcessHeap(), 0, hello);
#else
    std::free(hello);
#endif
    return 0;
}
