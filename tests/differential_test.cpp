// The scan cache and the call paths' shared reads must be invisible: one
// randomized client session, mixed with changes made behind the library's
// back, run once as the library runs and once with the cache kept from
// answering, or with the plain reads of plain_store.h as the save and
// lookup (each check reads whole records through its own descriptor,
// reusing nothing, and the pair check compares the text of every name
// record), gives the same results, log and store bytes at every step.
#include "plain_store.h"
#include "platform/platform.h"
#include "scan_cache_switches.h"
#include "store/store.h"
#include "store_test_util.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct pair_paths {
    wstr local;
    std::string remote;
};

std::vector<pair_paths> pair_pool()
{
    const char* locals[] = {"C:\\Users\\anna\\Documents\\Bericht 2024.docx",
                            "C:\\Users\\anna\\Documents\\Übersicht Quartal.xlsx",
                            "D:\\Fotos\\2023\\Urlaub\\Strand am Morgen.jpg",
                            "C:\\Projekte\\kelo\\src\\store\\a-b",
                            "C:\\Projekte\\kelo\\src\\store\\a",
                            "E:\\音乐\\专辑\\第一首.mp3",
                            "C:\\Users\\anna\\Desktop\\notes.txt"};
    const char* remotes[] = {"/remote/anna/docs/bericht.docx",
                             "/remote/anna/tabellen/übersicht.xlsx",
                             "/fotos/urlaub/strand.jpg",
                             "c",
                             "b-c",
                             "/musik/第一首.mp3"};
    std::vector<pair_paths> pool;
    for (const char* l : locals)
        for (const char* r : remotes) pool.push_back({W(l), r});
    return pool;
}

std::string digest(const std::string& bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
    return std::to_string(bytes.size()) + ":" + std::to_string(h);
}

void append_file(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::app);
    out << bytes;
}

// Overwrites bytes at pos, keeping the file's identity and size.
void patch_file(const fs::path& p, std::uint64_t pos, const std::string& bytes)
{
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(pos));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class Differential : public Store {
  protected:
    void TearDown() override
    {
        kelo_scan_cache_switch(1);
        Store::TearDown();
    }

    // Runs the session as the library runs it, then with the given plain
    // reads, and compares them step by step.
    void compare(unsigned seed, int steps, int cache_off, int plain)
    {
        kelo_scan_cache_switch(1);
        std::vector<std::string> fast = session(seed, steps, 0);
        std::string fast_logs = both_logs();
        kelo_scan_cache_switch(cache_off ? 0 : 1);
        std::vector<std::string> slow = session(seed, steps, plain);
        ASSERT_EQ(slow.size(), fast.size());
        for (std::size_t i = 0; i < fast.size(); i++)
            ASSERT_EQ(slow[i], fast[i]) << "first difference at step " << i << " after "
                                        << (i > 0 ? fast[i - 1].substr(0, 20) : "") << ", "
                                        << (i > 1 ? fast[i - 2].substr(0, 20) : "");
        EXPECT_EQ(both_logs(), fast_logs);
    }

    // One session, saving and looking up as the library does or (plain)
    // through plain_store.h; returns what each step left behind.
    std::vector<std::string> session(unsigned seed, int steps, int plain)
    {
        const fs::path dirs[] = {dir / "one", dir / "two"};
        for (const fs::path& d : dirs) {
            fs::remove_all(d);
            fs::create_directories(d);
        }
        int current = 0;
        set_upload_db_config_dir(wide_path(dirs[0]).c_str());
        std::mt19937 rng(seed);
        auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        const std::vector<pair_paths> pool = pair_pool();
        std::vector<std::string> trace;
        std::size_t logged[2] = {0, 0};
        for (int step = 0; step < steps; step++) {
            const fs::path& d = dirs[current];
            const fs::path store_files[] = {d / "KELO_UPLOAD_DB.db", d / "KELO_UPLOAD_TOC.db",
                                            d / "KELO_UPLOAD_NAMES.db"};
            std::ostringstream what;
            std::size_t r = pick(100);
            const pair_paths& p = pool[pick(pool.size())];
            if (r < 30) {
                std::uint64_t v = rng();
                // Times and sizes are given, so that both runs store the same bytes;
                // now and then they are left to the (missing) local file.
                int given = pick(8) != 0;
                auto save = plain ? plain_save : kelo_save_upload_record_for;
                what << "save "
                     << save(v | 1, given ? v >> 3 : 0, given ? v >> 7 : 0, v >> 11, v >> 13, p.local.c_str(),
                             p.remote.c_str());
            } else if (r < 60) {
                std::uint64_t out[4] = {7, 7, 7, 7};
                auto lookup = plain ? plain_lookup : kelo_lookup_upload_record_l;
                int found = pick(6) == 0
                                ? lookup(W("C:\\nie\\gesichert.txt").c_str(), p.remote.c_str(), &out[0], &out[1],
                                         &out[2], &out[3])
                                : lookup(p.local.c_str(), p.remote.c_str(), &out[0], &out[1], &out[2], &out[3]);
                what << "lookup " << found << " " << out[0] << " " << out[1] << " " << out[2] << " " << out[3];
            } else if (r < 66) {
                what << "dump " << kelo_dump_upload_db(0);
            } else if (r < 74) {
                // Another process saves: its records land at the ends of the files.
                std::string k = pair_key(p.local, p.remote);
                std::uint64_t db_end = fs::exists(store_files[0]) ? fs::file_size(store_files[0]) : 0;
                std::uint64_t names_end = fs::exists(store_files[2]) ? fs::file_size(store_files[2]) : 0;
                for (const fs::path& f : store_files)
                    if (!fs::exists(f)) append_file(f, MAGIC);
                if (names_end < 4) names_end = 4;
                if (db_end < 4) db_end = 4;
                append_file(store_files[2], local_name_rec(p.local) + remote_name_rec(p.remote));
                append_file(store_files[0], upload_rec(k, 5, 6, 7, rng(), 9, static_cast<std::uint32_t>(names_end),
                                                       static_cast<std::uint32_t>(names_end + 8272)));
                append_file(store_files[1], toc_rec(k, static_cast<std::uint32_t>(db_end)));
                what << "outside save";
            } else if (r < 79) {
                // Cut mid-record, as a crashed writer leaves it.
                const fs::path& f = store_files[1 + pick(2)];
                if (fs::exists(f) && fs::file_size(f) > 4) {
                    std::uint64_t size = fs::file_size(f);
                    fs::resize_file(f,
                                    size - 1 - pick(static_cast<std::size_t>(std::min<std::uint64_t>(size - 4, 100))));
                }
                what << "cut " << f.filename().string();
            } else if (r < 86) {
                // One byte changed in place: a magic word, a key or a position.
                const fs::path& f = store_files[1 + pick(2)];
                if (fs::exists(f) && fs::file_size(f) > 4) {
                    std::uint64_t size = fs::file_size(f);
                    std::size_t rec = f == store_files[1] ? 80 : 8272;
                    std::uint64_t records = (size - 4) / rec;
                    std::uint64_t at = records ? 4 + pick(static_cast<std::size_t>(records)) * rec : 4;
                    const std::size_t spots[] = {0, 8, 20, 72, rec - 1};
                    at += spots[pick(5)];
                    if (at < size) patch_file(f, at, std::string(1, static_cast<char>('A' + pick(26))));
                }
                what << "corrupt " << f.filename().string();
            } else if (r < 90) {
                const fs::path& f = store_files[pick(3)];
                fs::remove(f);
                what << "delete " << f.filename().string();
            } else if (r < 94) {
                // Replaced by another file: the other directory's, or the same
                // bytes with their first record dropped.
                const fs::path& f = store_files[1 + pick(2)];
                fs::path other = dirs[1 - current] / f.filename();
                std::string bytes = pick(2) && fs::exists(other) ? read_file(other) : read_file(f);
                if (bytes.size() > 84 && f == store_files[1]) bytes.erase(4, 80);
                fs::path tmp = d / "replacement.tmp";
                write_file(tmp, bytes);
                fs::rename(tmp, f);
                what << "replace " << f.filename().string();
            } else if (r < 97) {
                current = 1 - current;
                set_upload_db_config_dir(wide_path(dirs[current]).c_str());
                what << "config dir " << current;
            } else {
                // Long enough for the files' write times to be behind us:
                // the cache answers without reading again.
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                what << "pause";
            }
            // A file that grew is taken to have only grown: the cache reads on
            // from where it ended, and a change in place made together with
            // growth goes unseen. So each outside change is looked at (both
            // scans, directly) before the next one is made.
            if (r >= 66 && r < 94) {
                std::string k = pair_key(p.local, p.remote);
                std::string nk = pick(2) ? text_key(p.remote) : text_key(U8(p.local));
                what << " toc " << kelo_offset_for_hash(k.c_str()) << " name " << name_record_at(nk.c_str());
            }
            // A step touches only the directory in use before it.
            for (const char* name :
                 {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db", "KELO_UPLOAD_DB.txt"})
                what << " " << digest(read_file(d / name));
            // The lines this step logged, in full.
            std::string log = read_file(d / "KELO_UPLOAD_DB.log");
            what << "\n" << log.substr(std::min(log.size(), logged[&d - dirs]));
            logged[&d - dirs] = log.size();
            trace.push_back(what.str());
        }
        return trace;
    }

    std::string both_logs() const
    {
        return read_file(dir / "one" / "KELO_UPLOAD_DB.log") + "\n--\n" + read_file(dir / "two" / "KELO_UPLOAD_DB.log");
    }
};

TEST_F(Differential, CacheOnAndOffAgreeStepByStep)
{
    compare(20261222, 300, 1, 0);
}

TEST_F(Differential, SharedReadsAndPlainReadsAgreeStepByStep)
{
    // The cache on in both runs: only the shared descriptors and reused
    // name record heads differ.
    compare(20261223, 300, 0, 1);
}

TEST_F(Differential, LibraryAndPlainPerCallReadsAgreeStepByStep)
{
    compare(20261224, 400, 1, 1);
}

TEST_F(Differential, CacheKeepsLessThan200BytesPerRecord)
{
    kelo_scan_cache_switch(1);
    const int pairs = 600;
    for (int i = 0; i < pairs; i++) {
        wstr l = W("C:\\Users\\anna\\Dokumente\\Ordner " + std::to_string(i % 50) + "\\Datei " + std::to_string(i));
        std::string r = "/remote/anna/ordner" + std::to_string(i % 50) + "/datei" + std::to_string(i);
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, l.c_str(), r.c_str()));
    }
    // One lookup brings both caches up to the whole store.
    ASSERT_EQ(1, kelo_lookup_upload_record_l(W("C:\\Users\\anna\\Dokumente\\Ordner 0\\Datei 0").c_str(),
                                             "/remote/anna/ordner0/datei0", nullptr, nullptr, nullptr, nullptr));
    std::uint64_t records = (fs::file_size(toc()) - 4) / 80 + (fs::file_size(names()) - 4) / 8272;
    EXPECT_EQ(3u * pairs, records);
    EXPECT_LT(kelo_scan_cache_bytes(), 200 * records);
    EXPECT_GT(kelo_scan_cache_bytes(), 0u);
}

} // namespace
