// A small client of KELODesktopDB: it "uploads" a few files, changes one of
// them, then asks the store which files changed since their upload, and
// prints the store's own dump. Uses the public header only.
//
//   kelo_example <directory>     (the directory must exist; files are made in it)
#include "KELODesktopDB.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#if defined(_WIN32)
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

typedef std::basic_string<kelo_wide> wide_string;

// A file system path as the library's wide string (UTF-16 on every platform).
wide_string wide(const fs::path& p)
{
    std::u16string u = p.u16string();
    return wide_string(u.begin(), u.end());
}

void write_text(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

struct upload {
    const char* name;
    const char* remote;
    const char* contents;
};

const upload uploads[] = {
    {"report.txt", "/backup/2024/report.txt", "quarterly figures\n"},
    {"photo.jpg", "/backup/2024/photo.jpg", "\xFF\xD8\xFF\xE0 not really a photo"},
    {"notes.md", "/backup/notes.md", "# notes\n- call back\n"},
};

// The one file this example edits after its upload.
const char* const edited = "report.txt";

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: kelo_example <directory>\n";
        return 2;
    }
    fs::path dir = argv[1];
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        std::cerr << "kelo_example: " << dir.string() << " is not a directory\n";
        return 2;
    }
    fs::path files = dir / "files";
    fs::create_directories(files, ec);

    set_upload_db_config_dir(wide(dir).c_str());
    kelo_write_db_logstring(KELO_W("kelo_example: start"));
    std::cout << "Store in " << dir.string() << "\n\n";

    // Save a record for each file after its (pretended) upload. Zero upload
    // time, modification time and size let the library fill them in; aux1
    // keeps the size we uploaded, a value of the client's own.
    int failures = 0;
    for (const upload& u : uploads) {
        fs::path p = files / u.name;
        write_text(p, u.contents);
        std::uint64_t size = fs::file_size(p);
        int saved = kelo_save_upload_record_for(0, 0, 0, size, 0, wide(p).c_str(), u.remote);
        std::cout << (saved ? "saved   " : "FAILED  ") << u.name << " -> " << u.remote << " (" << size << " bytes)\n";
        if (!saved) failures++;
    }

    // Change one file after its upload.
    fs::path changed = files / edited;
    write_text(changed, "quarterly figures, corrected and extended\n");
    std::cout << "edited  " << edited << " (" << fs::file_size(changed) << " bytes now)\n\n";

    // Ask the store about every file, and one it has never seen.
    std::cout << "Changed since upload?\n";
    for (const upload& u : uploads) {
        fs::path p = files / u.name;
        std::uint64_t mod = 0, uploaded_size = 0, cur_size = 0, cur_mod = 0;
        if (!kelo_lookup_upload_record_l(wide(p).c_str(), u.remote, &mod, &uploaded_size, &cur_size, &cur_mod)) {
            std::cout << "  " << u.name << ": no record\n";
            failures++;
            continue;
        }
        bool differs = mod != cur_mod || uploaded_size != cur_size;
        std::cout << "  " << u.name << ": " << (differs ? "changed" : "unchanged");
        if (differs)
            std::cout << " (size " << uploaded_size << " -> " << cur_size << (mod != cur_mod ? ", modified since" : "")
                      << ")";
        std::cout << "\n";
        if (differs != (std::string(u.name) == edited)) failures++;
    }
    fs::path stranger = files / "never-uploaded.txt";
    write_text(stranger, "local only\n");
    if (kelo_lookup_upload_record_l(wide(stranger).c_str(), "/backup/never-uploaded.txt", nullptr, nullptr, nullptr,
                                    nullptr)) {
        std::cout << "  never-uploaded.txt: unexpectedly found\n";
        failures++;
    } else {
        std::cout << "  never-uploaded.txt: no record (never uploaded)\n";
    }

    // The store's own picture of itself.
    kelo_dump_upload_db(0);
    fs::path dump = dir / "KELO_UPLOAD_DB.txt";
    std::ifstream in(dump, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::cout << "\nDump (" << dump.string() << "):\n" << text.str();
    if (text.str().empty()) failures++;

    // The greeting belongs to the caller. On Windows it is on the process
    // heap, which HeapFree reaches whatever C runtime this program uses.
    char* hello = desktopDBMain(failures);
    if (hello) std::cout << "\n" << hello << "\n";
#if defined(_WIN32)
    HeapFree(GetProcessHeap(), 0, hello);
#else
    std::free(hello);
#endif

    kelo_write_db_logstring(KELO_W("kelo_example: done"));
    std::cout << "\nLog: " << (dir / "KELO_UPLOAD_DB.log").string() << "\n";
    if (failures) std::cout << failures << " unexpected result(s)\n";
    return failures ? 1 : 0;
}
