// Fuzz target: arbitrary bytes as the three store files, then what a client
// does with them: lookups, a save, a lookup of what was saved, a dump.
//
// Input: toc length (2 bytes, LE), db length (2 bytes, LE), one flag byte,
// one choice byte, then the TOC bytes, the DB bytes, and the names file as
// the rest. Bit 15 of a length, or bit 0 of the flags for the names file,
// means the file does not exist at all.
#include "KELODesktopDB.h"
#include "scan_cache_switches.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

typedef std::basic_string<kelo_wide> wide_string;

fs::path store_dir;

// Local paths need not exist: the seeds' keys must not depend on where the
// fuzzer runs. The second pair's text "/kelo-fuzz/a.txt-x-y" is also the
// text of the pair (/kelo-fuzz/a.txt, x-y): one key for two pairs.
const kelo_wide* const locals[] = {KELO_W("/kelo-fuzz/a.txt"), KELO_W("/kelo-fuzz/a.txt-x")};
const char* const remotes[] = {"/r/a", "x-y", "y"};

wide_string wide(const fs::path& p)
{
    std::u16string u = p.u16string();
    return wide_string(u.begin(), u.end());
}

void setup()
{
    store_dir = fs::temp_directory_path() / ("kelo_fuzz_" + std::to_string(getpid()));
    fs::create_directories(store_dir);
    set_upload_db_log_level(1);
    set_upload_db_config_dir(wide(store_dir).c_str());
}

void put(const char* name, const std::uint8_t* data, std::size_t n, bool absent)
{
    std::error_code ec;
    fs::remove(store_dir / name, ec);
    if (absent) return;
    std::ofstream out(store_dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool ready = (setup(), true);
    (void)ready;
    if (size < 6) return 0;
    std::size_t toc_len = (data[0] | (data[1] << 8)) & 0x7fff, db_len = (data[2] | (data[3] << 8)) & 0x7fff;
    bool toc_absent = data[1] & 0x80, db_absent = data[3] & 0x80, names_absent = data[4] & 1;
    unsigned choice = data[5];
    const std::uint8_t* rest = data + 6;
    std::size_t left = size - 6;
    if (toc_len > left) toc_len = left;
    put("KELO_UPLOAD_TOC.db", rest, toc_len, toc_absent);
    rest += toc_len;
    left -= toc_len;
    if (db_len > left) db_len = left;
    put("KELO_UPLOAD_DB.db", rest, db_len, db_absent);
    rest += db_len;
    left -= db_len;
    put("KELO_UPLOAD_NAMES.db", rest, left, names_absent);
    std::error_code ec;
    fs::remove(store_dir / "KELO_UPLOAD_DB.log", ec);
    // Each input starts from nothing remembered, so that it replays alike.
    kelo_scan_cache_switch(0);
    kelo_scan_cache_switch(1);

    std::uint64_t mod = 0, aux1 = 0, cur_size = 0, cur_mod = 0;
    kelo_lookup_upload_record_l(locals[0], remotes[0], &mod, &aux1, &cur_size, &cur_mod);
    kelo_lookup_upload_record_l(locals[1], remotes[2], &mod, &aux1, &cur_size, &cur_mod);
    const kelo_wide* local = locals[choice & 1];
    const char* remote = remotes[((choice >> 1) & 3) % 3];
    // Zero times make the save ask the file system and the clock.
    kelo_save_upload_record_for(choice & 8 ? 0 : 1, choice & 16 ? 0 : 2, 3, 4, 5, local, remote);
    kelo_lookup_upload_record_l(local, remote, &mod, &aux1, nullptr, nullptr);
    kelo_dump_upload_db(0);
    return 0;
}
