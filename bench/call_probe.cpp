// Marks each kind of call for a system call trace: builds a store of PAIRS
// pairs in DIR (unless it is there already), warms the library up, then makes
// one known-pair save, one new-pair save and one known-pair lookup, each
// between two access() calls on names that say which call lies between them,
// then the lookup again at the default level and a client's log line.
// With "first-save" or "first-known-save", it marks only the process's first
// call, a save of a new or of a known pair.
//   kelo_call_probe DIR PAIRS [first-save | first-known-save]
//   strace -f -o trace kelo_call_probe DIR PAIRS
#include "paths.h"

#include "KELODesktopDB.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

int save_pair(const bench_pair& p, std::uint64_t n)
{
    return kelo_save_upload_record_for(132000000000000000ULL + n, 131000000000000000ULL + n, 1000 + n, n, 7,
                                       p.local.c_str(), p.remote.c_str());
}

void mark(const char* what)
{
    // Fails harmlessly; the trace shows the name.
    access(what, F_OK);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: kelo_call_probe DIR PAIRS [first-save | first-known-save]\n");
        return 2;
    }
    std::filesystem::path dir = argv[1];
    int pairs = std::atoi(argv[2]);
    std::filesystem::create_directories(dir);
    std::u16string u = dir.u16string();
    bench_wide dir_w(u.begin(), u.end());
    set_upload_db_log_level(-1);
    set_upload_db_config_dir(dir_w.c_str());
    int built = std::filesystem::exists(dir / "KELO_UPLOAD_DB.db");
    for (int i = 0; !built && i < pairs; i++) save_pair(bench_make_pair(static_cast<std::uint64_t>(i)), i);

    std::uint64_t mod = 0, aux = 0, size = 0, cur = 0;
    bench_pair known = bench_make_pair(static_cast<std::uint64_t>(pairs / 2));
    std::string first = argc == 4 ? argv[3] : "";
    if (!first.empty()) {
        mark("kelo-mark-first-save");
        save_pair(first == "first-save" ? bench_make_pair(7000000000ULL + static_cast<std::uint64_t>(getpid())) : known,
                  5);
        mark("kelo-mark-end");
        return 0;
    }
    mark("kelo-mark-first-lookup");
    kelo_lookup_upload_record_l(known.local.c_str(), known.remote.c_str(), &mod, &aux, &size, &cur);
    mark("kelo-mark-end");
    save_pair(known, 1);
    save_pair(bench_make_pair(5000000000ULL + static_cast<std::uint64_t>(getpid())), 2);

    mark("kelo-mark-known-save");
    save_pair(known, 3);
    mark("kelo-mark-end");
    mark("kelo-mark-new-save");
    save_pair(bench_make_pair(6000000000ULL + static_cast<std::uint64_t>(getpid())), 4);
    mark("kelo-mark-end");
    mark("kelo-mark-lookup");
    kelo_lookup_upload_record_l(known.local.c_str(), known.remote.c_str(), &mod, &aux, &size, &cur);
    mark("kelo-mark-end");
    // The same lookup at the default level, and a client's own log line.
    set_upload_db_log_level(1);
    mark("kelo-mark-lookup-level-1");
    kelo_lookup_upload_record_l(known.local.c_str(), known.remote.c_str(), &mod, &aux, &size, &cur);
    mark("kelo-mark-end");
    mark("kelo-mark-log-line");
    kelo_write_db_logstring(u"a client's own line");
    mark("kelo-mark-end");
    return 0;
}
