// A client that says why a call returned 0: the library logs each failure,
// and the client shows the lines that call added to the log.
//   why_client CONFIG_DIR save LOCAL REMOTE
//   why_client CONFIG_DIR lookup LOCAL REMOTE
#include <KELODesktopDB.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// The library takes UTF-16 paths; this client's paths are ASCII.
static std::basic_string<kelo_wide> widen(const std::string& s)
{
    return std::basic_string<kelo_wide>(s.begin(), s.end());
}

static std::string log_path(const std::string& dir)
{
    return dir + "/KELO_UPLOAD_DB.log";
}

// Where the log ends now: what a call logs comes after it.
static long log_end(const std::string& dir)
{
    std::FILE* f = std::fopen(log_path(dir).c_str(), "rb");
    if (!f) return 0;
    long end = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : 0;
    std::fclose(f);
    return end;
}

// Why the call returned 0: its "ERROR: " lines, else its last line. Other
// processes sharing the directory append to the same log, so this is read
// right after the call.
static std::string why(const std::string& dir, long since)
{
    std::string added;
    if (std::FILE* f = std::fopen(log_path(dir).c_str(), "rb")) {
        if (std::fseek(f, since, SEEK_SET) == 0) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) added.append(buf, n);
        }
        std::fclose(f);
    }
    std::string errors, last;
    std::size_t at = 0;
    while (at < added.size()) {
        std::size_t eol = added.find('\n', at);
        if (eol == std::string::npos) eol = added.size();
        std::string line = added.substr(at, eol - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 7, "ERROR: ") == 0) errors += (errors.empty() ? "" : "; ") + line;
        if (!line.empty()) last = line;
        at = eol + 1;
    }
    if (!errors.empty()) return errors;
    if (!last.empty()) return last;
    return "nothing logged (the log could not be written: see standard error)";
}

int main(int argc, char** argv)
{
    if (argc != 5 || (std::strcmp(argv[2], "save") != 0 && std::strcmp(argv[2], "lookup") != 0)) {
        std::fprintf(stderr, "usage: why_client CONFIG_DIR save|lookup LOCAL REMOTE\n");
        return 2;
    }
    std::string dir = argv[1];
    std::basic_string<kelo_wide> local = widen(argv[3]);
    const char* remote = argv[4];
    set_upload_db_config_dir(widen(dir).c_str());

    long since = log_end(dir);
    if (std::strcmp(argv[2], "save") == 0) {
        // Upload time, modification time and size 0: now, and the file's own.
        if (!kelo_save_upload_record_for(0, 0, 0, 0, 0, local.c_str(), remote)) {
            std::printf("not saved: %s\n", why(dir, since).c_str());
            return 1;
        }
        std::printf("saved\n");
        return 0;
    }
    std::uint64_t mod = 0, aux1 = 0, size = 0, cur_mod = 0;
    if (!kelo_lookup_upload_record_l(local.c_str(), remote, &mod, &aux1, &size, &cur_mod)) {
        std::printf("not found: %s\n", why(dir, since).c_str());
        return 1;
    }
    // The current values stay 0 when the local file cannot be read.
    if (cur_mod == 0)
        std::printf("found, but the local file cannot be read\n");
    else
        std::printf("found: %s\n", mod == cur_mod ? "unchanged" : "changed");
    return 0;
}
