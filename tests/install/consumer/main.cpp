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

    // After the upload: upload time, modification time and size 0 mean
    // "now" and "read them from the file"; aux1 and aux2 are ours to choose.
    if (!kelo_save_upload_record_for(0, 0, 0, 42, 0, widen(local).c_str(), remote)) {
        std::fprintf(stderr, "not saved, see %s/KELO_UPLOAD_DB.log\n", dir.c_str());
        return 1;
    }

    // Later: has the file changed since its upload?
    std::uint64_t stored_mod = 0, aux1 = 0, size = 0, current_mod = 0;
    if (!kelo_lookup_upload_record_l(widen(local).c_str(), remote, &stored_mod, &aux1, &size, &current_mod)) {
        std::printf("never uploaded\n");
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
