// kelodb repair on stores damaged in several ways, and killed mid-way.
#include "plain_store.h"
#include "tool_support.h"

#include "children.h"
#include "store/records.h"
#include "store/store.h"

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

const char* const DB = "KELO_UPLOAD_DB.db";
const char* const TOC = "KELO_UPLOAD_TOC.db";
const char* const NAMES = "KELO_UPLOAD_NAMES.db";

// The file's identity as the system has it.
ino_t inode(const fs::path& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

int found(const std::string& local, const std::string& remote)
{
    return plain_find_record(W(local).c_str(), remote.c_str(), nullptr);
}

struct damage {
    const char* name;
    std::function<void(const fs::path&)> harm;
    std::vector<std::string> report; // after the backup line
    int status;
};

class Repair : public ToolStore {};

} // namespace

TEST_F(Repair, EachDamageEndsSoundWithEveryPairFound)
{
    const std::size_t toc1 = DB_FIRST_RECORD + TOC_RECORD_SIZE;
    const std::string junk_record(TOC_RECORD_SIZE, 'x');
    const damage cases[] = {
        {"partial tails",
         [](const fs::path& d) {
             append(d / DB, "12345");
             append(d / NAMES, std::string(100, '\7'));
         },
         {"repaired: KELO_UPLOAD_DB.db: cut 5 bytes of a partial record off the end, length 393 to 388",
          "repaired: KELO_UPLOAD_NAMES.db: cut 100 bytes of a partial record off the end, length 41464 to 41364",
          "sound"},
         0},
        {"a lost TOC record",
         [](const fs::path& d) { cut(d / TOC, TOC_RECORD_SIZE); },
         {"repaired: KELO_UPLOAD_TOC.db: record added for key " + kb() + ", upload record at ofs 260",
          "repaired: KELO_UPLOAD_TOC.db: written anew with 3 TOC records", "sound"},
         0},
        {"junk after the TOC",
         [&](const fs::path& d) { append(d / TOC, junk_record + "yyyyyyy"); },
         {"repaired: KELO_UPLOAD_TOC.db: record 3 at ofs 244 dropped: invalid",
          "repaired: KELO_UPLOAD_TOC.db: 7 bytes of a partial record dropped from the end",
          "repaired: KELO_UPLOAD_TOC.db: written anew with 3 TOC records", "sound"},
         0},
        {"all of these at once",
         [&](const fs::path& d) {
             append(d / DB, "12345");
             append(d / NAMES, std::string(100, '\7'));
             cut(d / TOC, TOC_RECORD_SIZE);
             append(d / TOC, junk_record + "yyyyyyy");
         },
         {"repaired: KELO_UPLOAD_DB.db: cut 5 bytes of a partial record off the end, length 393 to 388",
          "repaired: KELO_UPLOAD_NAMES.db: cut 100 bytes of a partial record off the end, length 41464 to 41364",
          "repaired: KELO_UPLOAD_TOC.db: record 2 at ofs 164 dropped: invalid",
          "repaired: KELO_UPLOAD_TOC.db: record added for key " + kb() + ", upload record at ofs 260",
          "repaired: KELO_UPLOAD_TOC.db: 7 bytes of a partial record dropped from the end",
          "repaired: KELO_UPLOAD_TOC.db: written anew with 3 TOC records", "sound"},
         0},
        {"a TOC record pointing between records",
         [toc1](const fs::path& d) { put32(d / TOC, toc1 + TR_DB_OFS, 100); },
         {"repaired: KELO_UPLOAD_TOC.db: record 1 at ofs 84 dropped: ofs 100 names no valid upload record of its key",
          "repaired: KELO_UPLOAD_TOC.db: record added for key " + ka2() + ", upload record at ofs 132",
          "repaired: KELO_UPLOAD_TOC.db: written anew with 3 TOC records", "sound"},
         0},
        // Inside the record of the very key it is for: still no record of it
        // begins there, and the TOC record is made anew to the one that does.
        {"a TOC record pointing inside its own key's record",
         [toc1](const fs::path& d) { put32(d / TOC, toc1 + TR_DB_OFS, 132 + 20); },
         {"repaired: KELO_UPLOAD_TOC.db: record 1 at ofs 84 dropped: ofs 152 names no valid upload record of its key",
          "repaired: KELO_UPLOAD_TOC.db: record added for key " + ka2() + ", upload record at ofs 132",
          "repaired: KELO_UPLOAD_TOC.db: written anew with 3 TOC records", "sound"},
         0},
        {"two TOC records for one key",
         [](const fs::path& d) { append(d / TOC, read_file(d / TOC).substr(DB_FIRST_RECORD, TOC_RECORD_SIZE)); },
         {"repaired: KELO_UPLOAD_TOC.db: record 3 at ofs 244 dropped: a second record for key " + ka(),
          "repaired: KELO_UPLOAD_TOC.db: written anew with 3 TOC records", "sound"},
         0},
        {"a wrong header",
         [](const fs::path& d) { put32(d / DB, 0, 0); },
         {"repaired: KELO_UPLOAD_DB.db: header written anew", "sound"},
         0},
        {"a name position that names nothing",
         [](const fs::path& d) {
             put32(d / DB, DB_FIRST_RECORD + UR_LOCAL_NAME_OFS, 99999);
             append(d / DB, "12345");
         },
         {"repaired: KELO_UPLOAD_DB.db: cut 5 bytes of a partial record off the end, length 393 to 388",
          "repaired: KELO_UPLOAD_DB.db: record 0 at ofs 4 (key " + ka() +
              "): its name positions name no paths of its key, set to 0; its pair's next save stores them again",
          "note: KELO_UPLOAD_DB.db: record 0 at ofs 4 (key " + ka() +
              ") has lost its paths: its pair's next save stores them again",
          "sound"},
         0},
    };
    for (const damage& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        save_three();
        const auto sound = store_bytes(dir);
        c.harm(dir);
        const auto damaged = store_bytes(dir);
        const ino_t db_ino = inode(dir / DB), toc_ino = inode(dir / TOC);
        // An identity of 0 is a failed stat, which would compare equal.
        ASSERT_NE(0u, db_ino);
        ASSERT_NE(0u, toc_ino);

        tool_result r = kelodb({"repair", "--dir", d()});
        EXPECT_EQ(c.status, r.status) << r.out << r.err;
        EXPECT_EQ("", r.err);
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_GE(lines.size(), 2u) << r.out;
        std::vector<fs::path> b = backups(dir);
        ASSERT_EQ(1u, b.size());
        EXPECT_EQ("backup: " + b[0].filename().string(), lines[0]);
        EXPECT_EQ(c.report, std::vector<std::string>(lines.begin() + 1, lines.end()));
        // The backup holds the files as they were before the repair.
        EXPECT_EQ(damaged, store_bytes(b[0]));
        // The identity of the DB file, which the store lock lives on, is kept;
        // a TOC written anew is a new file, which every scan cache notices.
        EXPECT_EQ(db_ino, inode(dir / DB));
        const bool toc_rewritten = r.out.find("KELO_UPLOAD_TOC.db: written anew") != std::string::npos;
        EXPECT_EQ(toc_rewritten, toc_ino != inode(dir / TOC));
        for (const char* pair : {"a", "a2", "b"}) {
            std::string local = std::string("/data/") + (pair[0] == 'b' ? "b" : "a") + ".txt";
            std::string remote = std::string("/remote/") + pair + ".txt";
            EXPECT_EQ(1, found(local, remote)) << local << " " << remote;
        }
        tool_result check = kelodb({"check", "--dir", d()});
        EXPECT_EQ(c.status, check.status) << check.out;
        if (c.status == 0) {
            // Nothing else was lost: every file is what the saves wrote, save
            // for the order of TOC records added back and name positions that
            // named nothing, now 0.
            std::string db = sound.at(DB);
            if (r.out.find("set to 0") != std::string::npos)
                db.replace(DB_FIRST_RECORD + UR_LOCAL_NAME_OFS, 8, std::string(8, '\0'));
            EXPECT_EQ(db, read_file(dir / DB));
            EXPECT_EQ(sound.at(NAMES), read_file(dir / NAMES));
        }
        EXPECT_FALSE(fs::exists(dir / "KELO_UPLOAD_TOC.db.new"));
    }
}

TEST_F(Repair, TocRebuiltWithTheSameBytes)
{
    save_three();
    const std::string toc = read_file(dir / TOC);
    cut(dir / TOC, TOC_RECORD_SIZE + 30);
    ASSERT_EQ(0, kelodb({"repair", "--dir", d()}).status);
    EXPECT_EQ(toc, read_file(dir / TOC));
}

TEST_F(Repair, KeepsTheRecordTheTocNamedElseTheLast)
{
    save_three();
    // Two more records for key a2 after the three: an older copy with aux1
    // 100 and a newer one with aux1 200, neither named by the TOC.
    std::string db = read_file(dir / DB);
    upload_record rec;
    kelo_decode_upload_record(reinterpret_cast<const unsigned char*>(db.data()) + 132, &rec);
    for (std::uint64_t aux1 : {100u, 200u}) {
        rec.aux1 = aux1;
        unsigned char b[UPLOAD_RECORD_SIZE];
        kelo_encode_upload_record(&rec, b);
        db.append(reinterpret_cast<const char*>(b), sizeof b);
    }
    write_file(dir / DB, db);
    std::uint64_t aux1 = 0;
    auto aux1_of_a2 = [&] {
        EXPECT_EQ(1, kelo_lookup_upload_record_l(W("/data/a.txt").c_str(), "/remote/a2.txt", nullptr, &aux1, nullptr,
                                                 nullptr));
        return aux1;
    };

    // The TOC names the record at 132: it stays, the copies are dangling.
    tool_result r = kelodb({"repair", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("note: 2 dangling upload records (wasted space, harmless)\nnothing to repair\n", r.out);
    EXPECT_TRUE(backups(dir).empty());
    EXPECT_EQ(21u, aux1_of_a2());

    // The TOC record lost: the last record of the key is the one kept.
    std::string toc = read_file(dir / TOC);
    write_file(dir / TOC, toc.substr(0, DB_FIRST_RECORD + TOC_RECORD_SIZE) + toc.substr(DB_FIRST_RECORD + 2 * 80));
    r = kelodb({"repair", "--dir", d()});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("repaired: KELO_UPLOAD_TOC.db: record added for key " + ka2() +
                                            ", upload record at ofs 516\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("note: 2 dangling upload records (wasted space, harmless)\nsound\n"))
        << r.out;
    EXPECT_EQ(200u, aux1_of_a2());
}

TEST_F(Repair, DryRunAndSoundStoresChangeNothing)
{
    save_three();
    append(dir / DB, "12345");
    const auto before = store_bytes(dir);
    tool_result r = kelodb({"repair", "--dry-run", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("would repair: KELO_UPLOAD_DB.db: cut 5 bytes of a partial record off the end, length 393 to 388\n"
              "would be sound\n"
              "dry run: nothing changed\n",
              r.out);
    EXPECT_EQ(before, store_bytes(dir));
    EXPECT_TRUE(backups(dir).empty());

    ASSERT_EQ(0, kelodb({"repair", "--dir", d()}).status);
    for (const fs::path& b : backups(dir)) fs::remove_all(b);
    const auto repaired = store_bytes(dir);
    r = kelodb({"repair", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("nothing to repair\n", r.out);
    EXPECT_EQ(repaired, store_bytes(dir));
    EXPECT_TRUE(backups(dir).empty());
}

TEST_F(Repair, RefusesWithoutAStore)
{
    tool_result r = kelodb({"repair", "--dir", d()});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("kelodb repair: no store here: " + d() +
                  " holds no KELO_UPLOAD_DB.db, KELO_UPLOAD_TOC.db or KELO_UPLOAD_NAMES.db\n",
              r.err);
    EXPECT_TRUE(fs::is_empty(dir));
    // Without a DB file there is nothing to rebuild the TOC from.
    write_file(dir / TOC, "\xCC\xAA\xFF\xAA");
    r = kelodb({"repair", "--dir", d()});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("kelodb repair: cannot repair without KELO_UPLOAD_DB.db: the TOC is rebuilt from it\n", r.err);
    EXPECT_EQ(std::vector<fs::path>{dir / TOC}, std::vector<fs::path>(fs::directory_iterator(dir), {}));
    // A dry run gives the same verdict.
    r = kelodb({"repair", "--dry-run", "--dir", d()});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("kelodb repair: cannot repair without KELO_UPLOAD_DB.db: the TOC is rebuilt from it\n", r.err);
}

TEST_F(Repair, LeftoversOfKilledRepairsAreRemovedAndStatsListsBackups)
{
    save_three();
    const fs::path partial = dir / "KELO_UPLOAD_BACKUP_20260101T000000000Z.partial";
    fs::create_directory(partial);
    write_file(partial / DB, read_file(dir / DB));
    write_file(dir / "KELO_UPLOAD_TOC.db.new", "half a TOC");
    tool_result r = kelodb({"repair", "--dry-run", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("would remove: KELO_UPLOAD_BACKUP_20260101T000000000Z.partial, left by a repair that was killed\n"
              "would remove: KELO_UPLOAD_TOC.db.new, left by a repair that was killed\n"
              "nothing to repair\n"
              "dry run: nothing changed\n",
              r.out);
    EXPECT_TRUE(fs::exists(partial));
    append(dir / DB, "12345");
    r = kelodb({"repair", "--dir", d()});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos,
              r.out.find("removed: KELO_UPLOAD_BACKUP_20260101T000000000Z.partial, left by a repair that was killed\n"
                         "removed: KELO_UPLOAD_TOC.db.new, left by a repair that was killed\n"))
        << r.out;
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(dir / "KELO_UPLOAD_TOC.db.new"));
    std::vector<fs::path> b = backups(dir);
    ASSERT_EQ(1u, b.size());
    // The backup holds the three files as they were: 393 + 244 + 41364 bytes.
    r = kelodb({"stats", "--dir", d()});
    EXPECT_EQ(three_stats + "backup: " + b[0].filename().string() + ", 42001 bytes\n", r.out);
    r = kelodb({"stats", "--json", "--dir", d()});
    EXPECT_NE(std::string::npos,
              r.out.find("\"backups\":[{\"name\":\"" + b[0].filename().string() + "\",\"size\":42001}]"))
        << r.out;
}

TEST_F(Repair, MissingTocIsAFaultThatRepairRebuilds)
{
    save_three();
    const std::string toc = read_file(dir / TOC);
    fs::remove(dir / TOC);
    tool_result r = kelodb({"check", "--dir", d()});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("KELO_UPLOAD_TOC.db is missing, while KELO_UPLOAD_DB.db holds 3 upload "
                                            "records that lookups cannot find without it\n"))
        << r.out;
    r = kelodb({"repair", "--dry-run", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("would repair: KELO_UPLOAD_TOC.db: written anew with 3 TOC records\n"))
        << r.out;
    ASSERT_EQ(0, kelodb({"repair", "--dir", d()}).status);
    EXPECT_EQ(toc, read_file(dir / TOC));
    EXPECT_EQ(0, kelodb({"check", "--dir", d()}).status);
}

namespace {

// The pairs of save_three a lookup finds, with their aux1.
std::map<std::string, std::uint64_t> found_pairs()
{
    std::map<std::string, std::uint64_t> m;
    for (const char* pair : {"a", "a2", "b"}) {
        std::string local = std::string("/data/") + (pair[0] == 'b' ? "b" : "a") + ".txt";
        std::string remote = std::string("/remote/") + pair + ".txt";
        std::uint64_t aux1 = 0;
        if (kelo_lookup_upload_record_l(W(local).c_str(), remote.c_str(), nullptr, &aux1, nullptr, nullptr) != 1)
            continue;
        m[remote] = aux1;
    }
    return m;
}

struct sweep_case {
    const char* file;
    std::size_t at, len; // cut at at (len 0), or len zero bytes written at at
};

// Each file of the store cut at every record boundary and inside records,
// and ranges of it overwritten with zeros, size kept.
std::vector<sweep_case> sweep_cases()
{
    std::vector<sweep_case> v;
    const struct {
        const char* file;
        std::size_t rs, size;
    } files[] = {{DB, UPLOAD_RECORD_SIZE, 388}, {TOC, TOC_RECORD_SIZE, 244}, {NAMES, NAME_RECORD_SIZE, 41364}};
    for (const auto& f : files) {
        for (std::size_t at : {std::size_t(0), std::size_t(2)}) v.push_back({f.file, at, 0});
        for (std::size_t r = DB_FIRST_RECORD; r < f.size; r += f.rs)
            for (std::size_t in : {std::size_t(0), std::size_t(1), f.rs / 2, f.rs - 4}) {
                v.push_back({f.file, r + in, 0});
                for (std::size_t len : {std::size_t(4), f.rs / 2, f.rs, 2 * f.rs})
                    if (r + in + len <= f.size) v.push_back({f.file, r + in, len});
            }
        v.push_back({f.file, 0, 4});
    }
    return v;
}

} // namespace

TEST_F(Repair, PowerCutAndZeroFillSweepsEndSoundWithEveryPairFound)
{
    int runs = 0;
    for (const sweep_case& c : sweep_cases()) {
        std::string what = std::string(c.file) + (c.len ? " zeroed at " : " cut at ") + std::to_string(c.at) +
                           (c.len ? " for " + std::to_string(c.len) : "");
        SCOPED_TRACE(what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        save_three();
        std::string b = read_file(dir / c.file);
        if (c.len)
            b.replace(c.at, c.len, std::string(c.len, '\0'));
        else
            b.resize(c.at);
        write_file(dir / c.file, b);
        const auto before = found_pairs();
        tool_result r = kelodb({"repair", "--dir", d()});
        EXPECT_EQ(0, r.status) << r.out << r.err;
        tool_result check = kelodb({"check", "--dir", d()});
        EXPECT_EQ(0, check.status) << r.out << check.out;
        const auto after = found_pairs();
        for (const auto& p : before) {
            auto f = after.find(p.first);
            EXPECT_TRUE(f != after.end() && f->second == p.second) << p.first << "\n" << r.out;
        }
        // Every pair saves again, and the store stays sound.
        save_three();
        EXPECT_EQ(3u, found_pairs().size());
        check = kelodb({"check", "--dir", d()});
        EXPECT_EQ(0, check.status) << check.out;
        runs++;
    }
    EXPECT_GT(runs, 100);
}

// A repair that fails after its backup (the new TOC cannot be written:
// its name is taken by a folder) says where the store as it was lies.
TEST_F(Repair, FailureAfterTheBackupNamesTheBackup)
{
    save_three();
    cut(dir / TOC, TOC_RECORD_SIZE);
    append(dir / DB, "12345");
    const auto damaged = store_bytes(dir);
    fs::create_directory(dir / "KELO_UPLOAD_TOC.db.new");
    tool_result r = kelodb({"repair", "--dir", d()});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    std::vector<fs::path> b = backups(dir);
    ASSERT_EQ(1u, b.size());
    EXPECT_EQ("kelodb repair: cannot write the new KELO_UPLOAD_TOC.db; the old one is in place\n"
              "kelodb repair: the store files as they were before the repair are in " +
                  b[0].filename().string() + "\n",
              r.err);
    EXPECT_EQ(damaged, store_bytes(b[0]));
    EXPECT_EQ(damaged.at(TOC), read_file(dir / TOC));
}

// Killed at random moments: every pair found before is found after, and a
// backup folder under its final name is whole.
TEST_F(Repair, KilledRepairLosesNoPair)
{
    const int pairs = 1500;
    set_upload_db_log_level(-1);
    for (int i = 0; i < pairs; i++)
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, static_cast<std::uint64_t>(i), 0,
                                                 W("/l/" + std::to_string(i)).c_str(),
                                                 ("/r/" + std::to_string(i)).c_str()));
    // The last 100 TOC records lost and junk behind, partial tails on the others.
    cut(dir / TOC, 100 * TOC_RECORD_SIZE);
    append(dir / TOC, std::string(TOC_RECORD_SIZE + 30, 'j'));
    append(dir / DB, std::string(50, 'd'));
    append(dir / NAMES, std::string(3000, 'n'));
    const auto damaged = store_bytes(dir);
    std::vector<int> before;
    for (int i = 0; i < pairs; i++)
        if (found("/l/" + std::to_string(i), "/r/" + std::to_string(i))) before.push_back(i);
    ASSERT_EQ(static_cast<std::size_t>(pairs - 100), before.size());

    // How long a whole repair takes here sets the window the kills fall in.
    fs::path spare = dir / "spare";
    fs::create_directories(spare);
    for (const auto& f : damaged) write_file(spare / f.first, f.second);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, kelodb({"repair", "--dir", spare.string()}).status);
    long window_us = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    fs::remove_all(spare);

    std::mt19937 rng(20261222);
    int kills = 0, lost = 0, torn_backups = 0;
    for (int round = 0; round < 20; round++) {
        for (const fs::path& b : backups(dir)) fs::remove_all(b);
        for (const auto& f : damaged) write_file(dir / f.first, f.second);
        int pid = start_child({KELODB_PATH, "repair", "--dir", d()}, (dir.parent_path() / "repair_out.txt").string());
        ASSERT_GE(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % window_us));
        if (stop_child(pid) == -1) kills++;
        for (int i : before) lost += !found("/l/" + std::to_string(i), "/r/" + std::to_string(i));
        for (const fs::path& b : backups(dir))
            if (b.extension() != ".partial") torn_backups += store_bytes(b) != damaged;
    }
    fs::remove(dir.parent_path() / "repair_out.txt");
    EXPECT_EQ(0, lost);
    EXPECT_EQ(0, torn_backups);
    EXPECT_GT(kills, 0);

    // A repair run to its end after the kills: sound, every pair found.
    tool_result r = kelodb({"repair", "--dir", d()});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(0, kelodb({"check", "--dir", d()}).status);
    for (int i = 0; i < pairs; i++) EXPECT_EQ(1, found("/l/" + std::to_string(i), "/r/" + std::to_string(i))) << i;
    std::cout << "repair: 20 runs, " << kills << " killed mid-way, window " << window_us << " us\n";
}

// A backup that cannot be made in full: its files' paths are too long for
// the system, while the store's own paths are not. Nothing changes, and
// nothing of the backup is left.
TEST_F(Repair, RefusesWhenTheBackupCannotBeMade)
{
    // The folder's name is "KELO_UPLOAD_BACKUP_YYYYMMDDTHHMMSSmmmZ.partial",
    // 46 bytes: at 4040 bytes the directory, the folder (4087) and the store
    // files (at most 4061) fit in 4095, the copies (4105 and more) do not.
    fs::path deep = dir;
    while (deep.string().size() < 4040 - 201) deep /= std::string(200, 'd');
    deep /= std::string(4040 - deep.string().size() - 1, 'e');
    ASSERT_EQ(4040u, deep.string().size());
    fs::create_directories(deep);
    set_upload_db_config_dir(wide_path(deep).c_str());
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W("/data/a.txt").c_str(), "/remote/a.txt"));
    append(deep / DB, "12345");
    const auto before = store_bytes(deep);
    const std::size_t entries = static_cast<std::size_t>(std::distance(fs::directory_iterator(deep), {}));

    tool_result r = kelodb({"repair", "--dir", deep.string()});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("kelodb repair: cannot back up KELO_UPLOAD_DB.db in full; nothing changed\n", r.err);
    EXPECT_EQ(before, store_bytes(deep));
    EXPECT_EQ(entries, static_cast<std::size_t>(std::distance(fs::directory_iterator(deep), {})));
    fs::remove_all(dir / std::string(200, 'd'));
}

// A link planted where repair writes its new TOC file, or left there with a
// file by a killed repair: the link goes, the file it names is kept, and the
// TOC is written into a file of repair's own.
TEST_F(Repair, PlantedLinkUnderTheNewTocNameIsNeverWrittenThrough)
{
    save_three();
    const std::string toc = read_file(dir / TOC);
    cut(dir / TOC, TOC_RECORD_SIZE + 30);
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    write_file(elsewhere / "target", "someone else's\n");
    fs::create_symlink(elsewhere / "target", dir / "KELO_UPLOAD_TOC.db.new");
    tool_result r = kelodb({"repair", "--dir", d()});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("someone else's\n", read_file(elsewhere / "target"));
    EXPECT_EQ(toc, read_file(dir / TOC));
    EXPECT_FALSE(fs::is_symlink(dir / TOC));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "KELO_UPLOAD_TOC.db.new")));
}

// A store file that is a link to a file elsewhere is refused by every
// command: nothing is cut, mended or backed up from the file it names.
TEST_F(Repair, StoreFileBehindALinkIsLeftAlone)
{
    save_three();
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    const struct {
        const char* file;
        const char* check_err;
        const char* repair_err;
    } cases[] = {
        {DB, "kelodb check: cannot open KELO_UPLOAD_DB.db: Too many levels of symbolic links\n",
         "kelodb repair: the store cannot be locked: KELO_UPLOAD_DB.db cannot be opened for writing: Too many levels "
         "of "
         "symbolic links\n"},
        {TOC, "kelodb check: cannot open KELO_UPLOAD_TOC.db: Too many levels of symbolic links\n",
         "kelodb repair: cannot open KELO_UPLOAD_TOC.db: Too many levels of symbolic links\n"},
        {NAMES, "kelodb check: cannot open KELO_UPLOAD_NAMES.db: Too many levels of symbolic links\n",
         "kelodb repair: cannot open KELO_UPLOAD_NAMES.db: Too many levels of symbolic links\n"},
    };
    for (const auto& c : cases) {
        const char* f = c.file;
        const std::string bytes = read_file(dir / f) + "12345";
        write_file(elsewhere / f, bytes);
        fs::remove(dir / f);
        fs::create_symlink(elsewhere / f, dir / f);
        tool_result r = kelodb({"check", "--dir", d()});
        EXPECT_EQ(2, r.status) << f;
        EXPECT_EQ(c.check_err, r.err);
        r = kelodb({"repair", "--dir", d()});
        EXPECT_EQ(2, r.status) << f;
        EXPECT_EQ(c.repair_err, r.err);
        EXPECT_EQ(bytes, read_file(elsewhere / f)) << f;
        EXPECT_TRUE(backups(dir).empty()) << f;
        fs::remove(dir / f);
        fs::rename(elsewhere / f, dir / f);
        cut(dir / f, 5);
    }
}

// A store file that is a second name of a file elsewhere, which does not
// start with the store's header: neither check nor repair opens it, and
// repair writes no header into it.
TEST_F(Repair, StoreFileHardLinkedElsewhereIsLeftAlone)
{
    save_three();
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    const struct {
        const char* file;
        const char* repair_err;
    } cases[] = {
        {DB, "kelodb repair: the store cannot be locked: KELO_UPLOAD_DB.db cannot be opened for writing\n"},
        {TOC, "kelodb repair: cannot open KELO_UPLOAD_TOC.db\n"},
        {NAMES, "kelodb repair: cannot open KELO_UPLOAD_NAMES.db\n"},
    };
    for (const auto& c : cases) {
        const char* f = c.file;
        const std::string kept = read_file(dir / f);
        const std::string bytes = "#!/bin/sh\n" + kept.substr(4) + "12345";
        write_file(elsewhere / f, bytes);
        fs::remove(dir / f);
        fs::create_hard_link(elsewhere / f, dir / f);
        tool_result r = kelodb({"check", "--dir", d()});
        EXPECT_EQ(2, r.status) << f;
        EXPECT_EQ("kelodb check: cannot open " + std::string(f) + "\n", r.err);
        r = kelodb({"repair", "--dir", d()});
        EXPECT_EQ(2, r.status) << f;
        EXPECT_EQ(c.repair_err, r.err);
        EXPECT_EQ(bytes, read_file(elsewhere / f)) << f;
        EXPECT_TRUE(backups(dir).empty()) << f;
        fs::remove(dir / f);
        fs::remove(elsewhere / f);
        write_file(dir / f, kept);
    }
}

// A store whose files have second names in a snapshot (cp -al) is repaired
// like any other; its backup holds copies, each a file of its own.
TEST_F(Repair, StoreLinkedIntoASnapshotIsRepairedWithCopiesAsItsBackup)
{
    save_three();
    const fs::path snapshot = dir / "snapshot";
    fs::create_directory(snapshot);
    for (const char* f : {DB, TOC, NAMES}) fs::create_hard_link(dir / f, snapshot / f);
    const std::string toc = read_file(dir / TOC);
    cut(dir / TOC, TOC_RECORD_SIZE + 30);
    tool_result r = kelodb({"repair", "--dir", d()});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(toc, read_file(dir / TOC));
    const std::vector<fs::path> b = backups(dir);
    ASSERT_EQ(1u, b.size());
    for (const char* f : {DB, TOC, NAMES}) {
        EXPECT_NE(inode(dir / f), inode(b[0] / f)) << f;
        EXPECT_EQ(1u, fs::hard_link_count(b[0] / f)) << f;
    }
    EXPECT_EQ(0, kelodb({"check", "--dir", d()}).status);
}

// A store only its owner may read, repaired under umask 022: the backup
// copies and the new TOC file are no more readable than the files they copy
// or replace.
TEST_F(Repair, BackupsAndNewTocKeepTheStoresPermissions)
{
    save_three();
    const fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;
    for (const char* f : {DB, TOC, NAMES}) fs::permissions(dir / f, owner_only);
    cut(dir / TOC, TOC_RECORD_SIZE + 30);
    const mode_t was = umask(022);
    tool_result r = kelodb({"repair", "--dir", d()});
    umask(was);
    ASSERT_EQ(0, r.status) << r.err;
    const std::vector<fs::path> b = backups(dir);
    ASSERT_EQ(1u, b.size());
    for (const char* f : {DB, TOC, NAMES})
        EXPECT_EQ(owner_only, fs::status(b[0] / f).permissions() & fs::perms::mask) << f;
    EXPECT_EQ(owner_only, fs::status(dir / TOC).permissions() & fs::perms::mask);
    // Without a TOC file the new one takes the DB file's bits.
    fs::remove(dir / TOC);
    r = kelodb({"repair", "--dir", d()});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(owner_only, fs::status(dir / TOC).permissions() & fs::perms::mask);
}
