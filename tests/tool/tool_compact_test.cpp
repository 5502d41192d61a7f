// kelodb compact and kelodb forget, driven as a user drives them: the bytes
// they leave, every pair found after them whatever the store went through,
// a kill at each of their writes and renames, and clients saving meanwhile.
#include "plain_store.h"
#include "tool_support.h"

#include "store/records.h"

#include <atomic>
#include <map>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

const char* const DB = "KELO_UPLOAD_DB.db";
const char* const TOC = "KELO_UPLOAD_TOC.db";
const char* const NAMES = "KELO_UPLOAD_NAMES.db";

// The pairs, values and paths list --json shows, without the position
// (which compaction changes) and whether a TOC record names the record (a
// stale copy or a pair whose TOC record is lost, which compaction drops or
// links again).
std::set<std::string> listed(const std::string& dir)
{
    tool_result r = kelodb({"list", "--json", "--dir", dir});
    std::set<std::string> s;
    for (std::string line : lines_of(r.out)) {
        for (const char* field : {"\"ofs\":", ",\"dangling\":"}) {
            std::size_t at = line.find(field);
            std::size_t end = line.find_first_of(",}", at + 1);
            if (at != std::string::npos) line.erase(at, end - at + (field[0] == ',' ? 0 : 1));
        }
        s.insert(line);
    }
    return s;
}

// What the library's lookup answers for a pair (the client's call, which
// checks the pair's paths too), with the upload record's bytes but for its
// name positions; "" when not found.
std::string found_values(const std::string& local, const std::string& remote)
{
    std::uint64_t mod = 0, aux1 = 0, size = 0, cur = 0;
    if (!kelo_lookup_upload_record_l(W(local).c_str(), remote.c_str(), &mod, &aux1, &size, &cur)) return "";
    unsigned char rec[UPLOAD_RECORD_SIZE];
    if (!plain_find_record(W(local).c_str(), remote.c_str(), rec)) return "lookup found what a plain read does not";
    std::string b(reinterpret_cast<const char*>(rec), sizeof rec);
    return b.erase(UR_LOCAL_NAME_OFS, 8) + std::to_string(mod) + "/" + std::to_string(aux1);
}

struct pair_path {
    std::string local, remote;
};
const pair_path three[] = {
    {"/data/a.txt", "/remote/a.txt"}, {"/data/a.txt", "/remote/a2.txt"}, {"/data/b.txt", "/remote/b.txt"}};

std::vector<std::string> all_found()
{
    std::vector<std::string> v;
    for (const pair_path& p : three) v.push_back(found_values(p.local, p.remote));
    return v;
}

std::string slice(const std::string& b, std::size_t at, std::size_t n)
{
    return b.substr(at, n);
}

std::string with32(std::string b, std::size_t at, std::uint32_t v)
{
    kelo_put_u32(reinterpret_cast<unsigned char*>(&b[at]), v);
    return b;
}

class Compact : public ToolStore {};

} // namespace

TEST_F(Compact, SoundStoreKeepsItsBytesAndTheBackupHoldsTheOldFiles)
{
    save_three();
    const auto before = store_bytes(dir);
    tool_result r = kelodb({"compact", "--dir", d()});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    std::vector<fs::path> b = backups(dir);
    ASSERT_EQ(1u, b.size());
    EXPECT_EQ("backup: " + b[0].filename().string() +
                  "\n"
                  "freed: KELO_UPLOAD_DB.db 0 bytes, length 388 to 388\n"
                  "freed: KELO_UPLOAD_TOC.db 0 bytes, length 244 to 244\n"
                  "freed: KELO_UPLOAD_NAMES.db 0 bytes, length 41364 to 41364\n"
                  "dropped: 0 upload records no pair keeps, 0 invalid upload records\n"
                  "dropped: 0 invalid TOC records, 0 second TOC records of a key, 0 TOC records naming no upload "
                  "record of their key\n"
                  "dropped: 0 name records no pair names\n"
                  "kept: 3 pairs\n"
                  "compacted\n",
              r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(before, store_bytes(dir));
    EXPECT_EQ(before, store_bytes(b[0]));
    for (const char* left : {"KELO_UPLOAD_DB.db.compact", "KELO_UPLOAD_DB.db.compacting", "KELO_UPLOAD_TOC.db.compact",
                             "KELO_UPLOAD_NAMES.db.compact"})
        EXPECT_FALSE(fs::exists(dir / left)) << left;
}

TEST_F(Compact, ForgottenPairsRecordsGoAndTheRestMoveUp)
{
    save_three();
    const auto old = store_bytes(dir);
    tool_result r = kelodb({"forget", "--no-backup", "--dir", d(), "/data/a.txt", "/remote/a2.txt"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("forgot: /data/a.txt ==> /remote/a2.txt\n"
              "freed: KELO_UPLOAD_DB.db 128 bytes, length 388 to 260\n"
              "freed: KELO_UPLOAD_TOC.db 80 bytes, length 244 to 164\n"
              "freed: KELO_UPLOAD_NAMES.db 8272 bytes, length 41364 to 33092\n"
              "dropped: 0 upload records no pair keeps, 0 invalid upload records\n"
              "dropped: 0 invalid TOC records, 0 second TOC records of a key, 0 TOC records naming no upload "
              "record of their key\n"
              "dropped: 1 name record no pair names\n"
              "kept: 2 pairs\n"
              "forgotten\n",
              r.out);
    EXPECT_TRUE(backups(dir).empty());
    // Written out: a's two records as they were; b's record one place up,
    // naming its paths one name record up; the TOC records likewise.
    const std::string& db = old.at(DB);
    const std::string& toc = old.at(TOC);
    const std::string& names = old.at(NAMES);
    std::string b = slice(db, 260, UPLOAD_RECORD_SIZE);
    b = with32(with32(b, UR_LOCAL_NAME_OFS, 16548), UR_REMOTE_NAME_OFS, 24820);
    EXPECT_EQ(slice(db, 0, 132) + b, read_file(dir / DB));
    EXPECT_EQ(slice(toc, 0, 84) + with32(slice(toc, 164, TOC_RECORD_SIZE), TR_DB_OFS, 132), read_file(dir / TOC));
    EXPECT_EQ(slice(names, 0, 16548) + slice(names, 24820, 2 * NAME_RECORD_SIZE), read_file(dir / NAMES));
    EXPECT_EQ("", found_values("/data/a.txt", "/remote/a2.txt"));
    EXPECT_NE("", found_values("/data/b.txt", "/remote/b.txt"));
    EXPECT_EQ(0, kelodb({"check", "--dir", d()}).status);
    // Its client's next save stores it as new.
    ASSERT_EQ(1, kelo_save_upload_record_for(5, 6, 7, 8, 9, W("/data/a.txt").c_str(), "/remote/a2.txt"));
    EXPECT_NE("", found_values("/data/a.txt", "/remote/a2.txt"));
    EXPECT_EQ(0, kelodb({"check", "--dir", d()}).status);
}

// Each damage of the repair tests, and more that only compaction drops:
// afterwards every pair is found with the values the library found before,
// list shows the same pairs, values and paths, check is sound, and a second
// compaction frees nothing.
TEST_F(Compact, EveryPairFoundAfterAnyDamage)
{
    const std::size_t toc1 = DB_FIRST_RECORD + TOC_RECORD_SIZE;
    const std::string junk_record(TOC_RECORD_SIZE, 'x');
    struct damage {
        const char* name;
        std::function<void(const fs::path&)> harm;
    };
    const damage cases[] = {
        {"none", [](const fs::path&) {}},
        {"partial tails",
         [](const fs::path& d) {
             append(d / DB, "12345");
             append(d / NAMES, std::string(100, '\7'));
         }},
        {"a lost TOC record", [](const fs::path& d) { cut(d / TOC, TOC_RECORD_SIZE); }},
        {"junk after the TOC", [&](const fs::path& d) { append(d / TOC, junk_record + "yyyyyyy"); }},
        {"a TOC record pointing between records", [toc1](const fs::path& d) { put32(d / TOC, toc1 + TR_DB_OFS, 100); }},
        {"two TOC records for one key",
         [](const fs::path& d) { append(d / TOC, read_file(d / TOC).substr(DB_FIRST_RECORD, TOC_RECORD_SIZE)); }},
        {"a wrong header", [](const fs::path& d) { put32(d / DB, 0, 0); }},
        {"a name position that names nothing",
         [](const fs::path& d) { put32(d / DB, DB_FIRST_RECORD + UR_LOCAL_NAME_OFS, 99999); }},
        {"a stale copy of a record and an invalid one",
         [](const fs::path& d) {
             std::string db = read_file(d / DB);
             append(d / DB, db.substr(DB_FIRST_RECORD, UPLOAD_RECORD_SIZE) + std::string(UPLOAD_RECORD_SIZE, 'z'));
         }},
        {"name records nothing names",
         [](const fs::path& d) {
             std::string n = read_file(d / NAMES);
             append(d / NAMES, n.substr(DB_FIRST_RECORD, NAME_RECORD_SIZE) + std::string(NAME_RECORD_SIZE, 0));
         }},
        {"an upload record off the grid that its TOC record names",
         [toc1](const fs::path& d) {
             std::string db = read_file(d / DB);
             std::string rec = db.substr(132, UPLOAD_RECORD_SIZE);
             append(d / DB, "abc" + rec);
             put32(d / TOC, toc1 + TR_DB_OFS, static_cast<std::uint32_t>(db.size() + 3));
         }},
    };
    for (const damage& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        save_three();
        c.harm(dir);
        const std::vector<std::string> before = all_found();
        const std::set<std::string> list_before = listed(d());
        tool_result r = kelodb({"compact", "--no-backup", "--dir", d()});
        ASSERT_EQ(0, r.status) << r.out << r.err;
        // What was found is found with the same values; what repair would
        // bring back (a pair whose TOC record is lost) is found too.
        const std::vector<std::string> after = all_found();
        for (std::size_t i = 0; i < after.size(); i++) {
            if (!before[i].empty()) { EXPECT_EQ(before[i], after[i]) << i; }
            EXPECT_NE("", after[i]) << i << r.out;
        }
        // (A pair whose paths are lost is listed without them, as after repair.)
        if (std::string(c.name) != "a name position that names nothing") { EXPECT_EQ(list_before, listed(d())); }
        tool_result check = kelodb({"check", "--dir", d()});
        EXPECT_EQ(0, check.status) << check.out;
        const auto once = store_bytes(dir);
        tool_result again = kelodb({"compact", "--no-backup", "--dir", d()});
        EXPECT_EQ(0, again.status);
        EXPECT_EQ(once, store_bytes(dir)) << again.out;
        EXPECT_NE(std::string::npos, again.out.find("freed: KELO_UPLOAD_NAMES.db 0 bytes")) << again.out;
    }
}

TEST_F(Compact, DryRunSaysWhatItWouldFreeAndChangesNothing)
{
    save_three();
    std::string db = read_file(dir / DB);
    append(dir / DB, db.substr(DB_FIRST_RECORD, UPLOAD_RECORD_SIZE) + std::string(UPLOAD_RECORD_SIZE, 'z') + "12");
    append(dir / TOC, read_file(dir / TOC).substr(DB_FIRST_RECORD, TOC_RECORD_SIZE));
    const auto all = dir_bytes(dir);
    tool_result r = kelodb({"compact", "--dry-run", "--dir", d()});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("would free: KELO_UPLOAD_DB.db 258 bytes, length 646 to 388\n"
              "would free: KELO_UPLOAD_TOC.db 80 bytes, length 324 to 244\n"
              "would free: KELO_UPLOAD_NAMES.db 0 bytes, length 41364 to 41364\n"
              "would drop: 1 upload record no pair keeps, 1 invalid upload record\n"
              "would drop: 0 invalid TOC records, 1 second TOC record of a key, 0 TOC records naming no upload "
              "record of their key\n"
              "would drop: 0 name records no pair names\n"
              "would drop: 2 bytes of partial records at the files' ends\n"
              "would keep: 3 pairs\n"
              "dry run: nothing changed\n",
              r.out);
    EXPECT_EQ(all, dir_bytes(dir));
}

TEST_F(Compact, ForgetEachSelectorAndItsDryRun)
{
    struct forget_case {
        const char* name;
        std::vector<std::string> args;
        std::vector<int> kept; // of the pairs saved below, by index
        int status;
    };
    const std::vector<pair_path> pairs = {
        {"/a/b/c.txt", "/r/x/1"},           {"/a/bc/d.txt", "/r/x2/2"},      {"/a/b", "/r/y/3"},
        {"C:\\Users\\Me\\f.txt", "/r/x/4"}, {"c:/users/me/g.txt", "/r/z/5"}, {"C:\\Users\\Mee\\h.txt", "/r/z/6"}};
    const forget_case cases[] = {
        {"one pair", {"/a/b/c.txt", "/r/x/1"}, {1, 2, 3, 4, 5}, 0},
        {"a pair not there", {"/a/b/c.txt", "/r/x/9"}, {0, 1, 2, 3, 4, 5}, 1},
        {"local prefix, whole components", {"--local-prefix", "/a/b"}, {1, 3, 4, 5}, 0},
        {"local prefix ending in a separator", {"--local-prefix", "/a/"}, {3, 4, 5}, 0},
        {"Windows local prefix, any case, either separator", {"--local-prefix", "c:\\USERS/me"}, {0, 1, 2, 5}, 0},
        {"remote prefix", {"--remote-prefix", "/r/x"}, {1, 2, 4, 5}, 0},
        {"remote prefix is byte for byte", {"--remote-prefix", "/R/x"}, {0, 1, 2, 3, 4, 5}, 1},
    };
    for (const forget_case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (std::size_t i = 0; i < pairs.size(); i++)
            ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 100 + i, 5, W(pairs[i].local).c_str(),
                                                     pairs[i].remote.c_str()));
        std::vector<std::string> dry = {"forget", "--dry-run", "--dir", d()};
        dry.insert(dry.end(), c.args.begin(), c.args.end());
        const auto all = dir_bytes(dir);
        tool_result dr = kelodb(dry);
        EXPECT_EQ(c.status, dr.status) << dr.out << dr.err;
        EXPECT_EQ(all, dir_bytes(dir));
        std::string would;
        for (std::size_t i = 0; i < pairs.size(); i++)
            if (std::find(c.kept.begin(), c.kept.end(), static_cast<int>(i)) == c.kept.end())
                would += "would forget: " + pairs[i].local + " ==> " + pairs[i].remote + "\n";
        EXPECT_EQ(would, dr.out.substr(0, would.size()));

        std::vector<std::string> real = {"forget", "--no-backup", "--dir", d()};
        real.insert(real.end(), c.args.begin(), c.args.end());
        tool_result r = kelodb(real);
        EXPECT_EQ(c.status, r.status) << r.out << r.err;
        for (std::size_t i = 0; i < pairs.size(); i++) {
            int kept = std::find(c.kept.begin(), c.kept.end(), static_cast<int>(i)) != c.kept.end();
            EXPECT_EQ(kept, found_values(pairs[i].local, pairs[i].remote) != "") << pairs[i].local;
        }
        EXPECT_EQ(0, kelodb({"check", "--dir", d()}).status);
    }
}

TEST_F(Compact, ForgetMissingKeepsWhatItCannotCheck)
{
    fs::create_directories(dir / "full");
    write_file(dir / "full" / "here.txt", "x");
    fs::create_directories(dir / "empty");
    const std::vector<pair_path> pairs = {{(dir / "full" / "here.txt").string(), "/r/1"},
                                          {(dir / "full" / "gone.txt").string(), "/r/2"},
                                          {(dir / "empty" / "gone.txt").string(), "/r/3"},
                                          {(dir / "unplugged" / "gone.txt").string(), "/r/4"}};
    for (const pair_path& p : pairs)
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W(p.local).c_str(), p.remote.c_str()));
    tool_result dr = kelodb({"forget", "--missing", "--dry-run", "--dir", d()});
    ASSERT_EQ(0, dr.status) << dr.err;
    EXPECT_EQ("would forget: " + pairs[1].local +
                  " ==> /r/2\n"
                  "not checked: 2 pairs whose folder is missing or empty, or whose local file cannot be examined "
                  "(kept)\n",
              dr.out.substr(0, dr.out.find("would free")));
    ASSERT_EQ(0, kelodb({"forget", "--missing", "--no-backup", "--dir", d()}).status);
    EXPECT_NE("", found_values(pairs[0].local, "/r/1"));
    EXPECT_EQ("", found_values(pairs[1].local, "/r/2"));
    EXPECT_NE("", found_values(pairs[2].local, "/r/3"));
    EXPECT_NE("", found_values(pairs[3].local, "/r/4"));
}

// A compaction killed at each of its writes, cuts, flushes and renames (strace
// stops it there with SIGKILL): in every state the library's next call finds
// every pair with its values, check is sound, and the next compact removes
// what was left.
TEST_F(Compact, KilledAtEveryWriteAndRenameLosesNoPair)
{
    if (run_program({"strace", "-V"}).status != 0) GTEST_SKIP() << "strace is not installed";
    const char* const calls[] = {"write", "pwrite64", "ftruncate", "fsync", "rename"};
    int kills = 0;
    for (const char* call : calls) {
        for (int n = 1;; n++) {
            SCOPED_TRACE(std::string(call) + " " + std::to_string(n));
            fs::remove_all(dir);
            fs::create_directories(dir);
            // Something to drop at the start of each file, so that every
            // position moves: a pair whose upload and TOC records are gone,
            // its two name records left.
            ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W("/data/x.txt").c_str(), "/remote/x.txt"));
            save_three();
            std::string db = read_file(dir / DB), toc = read_file(dir / TOC);
            db.erase(DB_FIRST_RECORD, UPLOAD_RECORD_SIZE);
            toc.erase(DB_FIRST_RECORD, TOC_RECORD_SIZE);
            for (std::size_t at = DB_FIRST_RECORD; at < toc.size(); at += TOC_RECORD_SIZE)
                toc = with32(toc, at + TR_DB_OFS,
                             kelo_get_u32(reinterpret_cast<const unsigned char*>(&toc[at + TR_DB_OFS])) - 128);
            write_file(dir / DB, db);
            write_file(dir / TOC, toc);
            // And a pair whose TOC record is lost.
            cut(dir / TOC, TOC_RECORD_SIZE);
            const std::vector<std::string> before = all_found();
            // (LeakSanitizer cannot run under ptrace: a sanitizer build's
            // leak check is left to the other tests.)
            tool_result r = run_program({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-o", "/dev/null",
                                         "-e", std::string("trace=") + call, "-e",
                                         std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(n),
                                         KELODB_PATH, "compact", "--dir", d()});
            // The library's next call, in this process.
            // (b's TOC record is lost: it is found once the new files are in.)
            std::vector<std::string> after = all_found();
            EXPECT_EQ(before[0], after[0]);
            EXPECT_EQ(before[1], after[1]);
            EXPECT_TRUE(after[2].empty() || after[2] == found_values("/data/b.txt", "/remote/b.txt"));
            tool_result check = kelodb({"check", "--dir", d()});
            EXPECT_EQ(0, check.status) << check.out << check.err;
            tool_result again = kelodb({"compact", "--no-backup", "--dir", d()});
            EXPECT_EQ(0, again.status) << again.out << again.err;
            EXPECT_EQ(0, kelodb({"check", "--dir", d()}).status);
            EXPECT_NE("", found_values("/data/b.txt", "/remote/b.txt"));
            for (const char* left : {"KELO_UPLOAD_DB.db.compact", "KELO_UPLOAD_DB.db.compacting",
                                     "KELO_UPLOAD_TOC.db.compact", "KELO_UPLOAD_NAMES.db.compact"})
                EXPECT_FALSE(fs::exists(dir / left)) << left;
            if (r.status == 0) break;
            kills++;
            ASSERT_LT(n, 200) << "the compaction never ran to its end";
        }
    }
    EXPECT_GT(kills, 20);
}

// Four client processes save known and new pairs while compactions follow
// one another, and this process saves and looks up between them (its scan
// caches must see each new generation of files): every save that returned
// 1 is found with its last value, each key has one TOC record, check sound.
TEST_F(Compact, ClientsSavingDuringRepeatedCompactionsLoseNothing)
{
    const int clients = 4;
    save_three();
    std::vector<std::string> outs(clients);
    std::atomic<int> running(clients);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; c++) {
        std::string cs = std::to_string(c);
        std::string save = std::string(KELODB_PATH) + " save --no-progress --dir '" + d() + "' --aux1 ";
        std::string script = "for i in $(seq 1 20); do for k in 0 1 2; do v=$((i*10+k)); if " + save + "$v /c" + cs +
                             "/known$k /r/c" + cs +
                             "/known$k >/dev/null 2>&1; then echo k$k $v; fi; "
                             "done; if " +
                             save + "$i /c" + cs + "/new$i /r/c" + cs +
                             "/new$i >/dev/null 2>&1; then echo n$i $i; fi; done";
        threads.emplace_back([&outs, &running, c, script] {
            outs[c] = run_program({"sh", "-c", script}).out;
            running--;
        });
    }
    int compactions = 0;
    std::vector<std::string> mine;
    while (running > 0 || compactions < 3) {
        tool_result r = kelodb({"compact", "--no-backup", "--no-progress", "--dir", d()});
        EXPECT_EQ(0, r.status) << r.out << r.err;
        compactions += r.status == 0;
        std::string local = "/mine/" + std::to_string(mine.size());
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 700 + mine.size(), 5, W(local).c_str(), "/r/mine"));
        mine.push_back(local);
        for (std::size_t j = 0; j < mine.size(); j++) {
            std::uint64_t mod = 0, aux1 = 0;
            EXPECT_EQ(1, kelo_lookup_upload_record_l(W(mine[j]).c_str(), "/r/mine", &mod, &aux1, nullptr, nullptr))
                << mine[j];
            EXPECT_EQ(700 + j, aux1);
        }
    }
    for (std::thread& t : threads) t.join();
    EXPECT_GE(compactions, 3);
    int saved = 0;
    for (int c = 0; c < clients; c++) {
        std::map<std::string, std::uint64_t> last;
        for (const std::string& line : lines_of(outs[c])) {
            std::string what = line.substr(0, line.find(' '));
            last[what] = std::stoull(line.substr(line.find(' ') + 1));
            saved++;
        }
        for (const auto& l : last) {
            std::string name = l.first[0] == 'k' ? "known" + l.first.substr(1) : "new" + l.first.substr(1);
            std::string local = "/c" + std::to_string(c) + "/" + name;
            std::uint64_t mod = 0, aux1 = 0;
            EXPECT_EQ(
                1, kelo_lookup_upload_record_l(W(local).c_str(), ("/r" + local).c_str(), &mod, &aux1, nullptr, nullptr))
                << local;
            EXPECT_EQ(l.second, aux1) << local;
        }
    }
    EXPECT_GT(saved, 200);
    tool_result check = kelodb({"check", "--dir", d()});
    EXPECT_EQ(0, check.status) << check.out;
}

// A names file near its 2 GB limit, nearly all of it records nothing names
// (sparse here), compacts within a quarter of a gigabyte of address space:
// no file is read whole into memory.
TEST_F(Compact, NamesFileOfTwoGigabytesInBoundedMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit the limit";
#endif
    save_three();
    const std::uintmax_t big = DB_FIRST_RECORD + 259000ULL * NAME_RECORD_SIZE;
    fs::resize_file(dir / NAMES, big);
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W("/data/late.txt").c_str(), "/remote/late.txt"));
    ASSERT_EQ(big + 2 * NAME_RECORD_SIZE, fs::file_size(dir / NAMES));
    const std::string late = found_values("/data/late.txt", "/remote/late.txt");
    const std::vector<std::string> before = all_found();
    tool_result r = run_program({"sh", "-c",
                                 "ulimit -v 262144 && exec " + std::string(KELODB_PATH) +
                                     " compact --no-backup --no-progress --dir '" + d() + "'"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(DB_FIRST_RECORD + 7 * NAME_RECORD_SIZE, fs::file_size(dir / NAMES));
    EXPECT_EQ(before, all_found());
    EXPECT_EQ(late, found_values("/data/late.txt", "/remote/late.txt"));
    EXPECT_EQ(0, kelodb({"check", "--dir", d()}).status);
}

// The new files get the old files' permission bits, whatever the umask:
// a private store stays private, and so does its backup.
TEST_F(Compact, NewFilesKeepTheOldFilesPermissions)
{
    save_three();
    fs::permissions(dir / DB, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir / TOC, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::permissions(dir / NAMES, fs::perms::owner_read | fs::perms::owner_write);
    tool_result r =
        run_program({"sh", "-c", "umask 022 && exec " + std::string(KELODB_PATH) + " compact --dir '" + d() + "'"});
    ASSERT_EQ(0, r.status) << r.err;
    const fs::perms mine = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(mine, fs::status(dir / DB).permissions());
    EXPECT_EQ(mine | fs::perms::group_read, fs::status(dir / TOC).permissions());
    EXPECT_EQ(mine, fs::status(dir / NAMES).permissions());
    std::vector<fs::path> b = backups(dir);
    ASSERT_EQ(1u, b.size());
    for (const char* f : {DB, TOC, NAMES})
        EXPECT_EQ(fs::status(dir / f).permissions(), fs::status(b[0] / f).permissions()) << f;
}

// A new file that cannot be made (a folder holds its name) fails the
// compaction with the system's reason, the store untouched.
TEST_F(Compact, ANewFileThatCannotBeWrittenSaysWhy)
{
    save_three();
    const auto before = store_bytes(dir);
    // Someone's folder under the new file's name: in the way, and left as it is.
    fs::create_directory(dir / "KELO_UPLOAD_TOC.db.compact");
    write_file(dir / "KELO_UPLOAD_TOC.db.compact" / "mine.txt", "mine");
    tool_result r = kelodb({"compact", "--no-backup", "--dir", d()});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("kelodb compact: cannot write the new KELO_UPLOAD_TOC.db: File exists; nothing changed\n", r.err);
    EXPECT_EQ(before, store_bytes(dir));
    EXPECT_FALSE(fs::exists(dir / "KELO_UPLOAD_DB.db.compacting"));
    EXPECT_EQ("mine", read_file(dir / "KELO_UPLOAD_TOC.db.compact" / "mine.txt"));
}

// Past 90% of the names file's positions, check says so and names the way
// out; below, it says nothing of it.
TEST_F(Compact, CheckNotesANamesFileNearItsLimit)
{
    save_three();
    const std::string note = "note: KELO_UPLOAD_NAMES.db: past 90% of its position limit";
    EXPECT_EQ(std::string::npos, kelodb({"check", "--dir", d()}).out.find(note));
    fs::resize_file(dir / NAMES, DB_FIRST_RECORD + 250000ULL * NAME_RECORD_SIZE);
    tool_result r = kelodb({"check", "--dir", d()});
    EXPECT_NE(std::string::npos,
              r.out.find(note + " (last record at ofs 2067991732 of 2147483647); \"kelodb compact\" frees what "
                                "nothing uses, \"kelodb forget\" the pairs no longer wanted\n"))
        << r.out.substr(0, 2000);
    ASSERT_EQ(0, kelodb({"compact", "--no-backup", "--dir", d()}).status);
    EXPECT_EQ(std::string::npos, kelodb({"check", "--dir", d()}).out.find(note));
}

// A store only its owner may read, compacted under umask 022: the backup
// copies and the new store files are no more readable than the files they
// copy or replace.
TEST_F(Compact, BackupAndNewFilesKeepTheStoresPermissions)
{
    save_three();
    const fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;
    for (const char* f : {DB, TOC, NAMES}) fs::permissions(dir / f, owner_only);
    const mode_t was = umask(022);
    tool_result r = kelodb({"compact", "--dir", d()});
    umask(was);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::vector<fs::path> b = backups(dir);
    ASSERT_EQ(1u, b.size());
    for (const char* f : {DB, TOC, NAMES}) {
        EXPECT_EQ(owner_only, fs::status(b[0] / f).permissions() & fs::perms::mask) << f;
        EXPECT_EQ(owner_only, fs::status(dir / f).permissions() & fs::perms::mask) << f;
    }
}
