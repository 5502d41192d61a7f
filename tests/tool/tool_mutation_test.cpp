// A store-mutation fuzzer: valid stores damaged at random (flips, cuts,
// zero-filled ranges, record copies and moves), then used as a client and
// the tool would use them. Seeded, so a failure names the store that shows
// it; KELO_MUTATION_STORES and KELO_MUTATION_SEED widen a run by hand.
#include "tool_support.h"

#include "store/records.h"

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char* const FILES[] = {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db"};
const std::size_t SIZES[] = {UPLOAD_RECORD_SIZE, TOC_RECORD_SIZE, NAME_RECORD_SIZE};

struct pair_values {
    std::uint64_t mod_time, aux1;
    bool operator==(const pair_values& o) const { return mod_time == o.mod_time && aux1 == o.aux1; }
};

struct pair_name {
    std::string local, remote;
    bool operator<(const pair_name& o) const { return local != o.local ? local < o.local : remote < o.remote; }
};

std::string shown(const pair_name& p)
{
    return p.local + " ==> " + p.remote;
}

// Where a pair's own records lie in the store as saved.
struct pair_place {
    std::int64_t toc, db, local_name, remote_name;
};

int lookup(const pair_name& p, pair_values* v)
{
    std::uint64_t size = 0, cur = 0;
    return kelo_lookup_upload_record_l(W(p.local).c_str(), p.remote.c_str(), &v->mod_time, &v->aux1, &size, &cur);
}

std::uint64_t env_number(const char* name, std::uint64_t otherwise)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : otherwise;
}

std::int64_t u32_at(const std::string& b, std::size_t at)
{
    return static_cast<std::int64_t>(kelo_get_u32(reinterpret_cast<const unsigned char*>(b.data() + at)));
}

class Mutation : public ToolStore {
  protected:
    std::mt19937_64 rng;
    std::map<pair_name, pair_values> saved; // what the store should hold
    std::map<pair_name, pair_place> places;
    std::string files[3];
    std::string log_of_run; // what was done to the store, for a failure

    std::uint64_t pick(std::uint64_t n) { return n ? rng() % n : 0; }
    std::string path_text(const char* stem, std::uint64_t i) { return stem + std::to_string(i); }
    void save(const pair_name& p, std::uint64_t value, int must);
    void fill_store();
    void mutate();
    void check_found(const std::map<pair_name, pair_values>& want, const char* when);
    std::map<pair_name, pair_values> found_now();
    bool intact(const pair_name& p, const std::string* before);
    void run_store(std::uint64_t seed);
};

void Mutation::save(const pair_name& p, std::uint64_t value, int must)
{
    const std::uint64_t t = 128805699090000000ULL;
    int r = kelo_save_upload_record_for(t + value, t + value, 100 + value, value, value + 1, W(p.local).c_str(),
                                        p.remote.c_str());
    if (must) { ASSERT_EQ(1, r) << log_of_run; }
    if (r == 1) {
        saved[p] = pair_values{t + value, value};
        pair_values v{0, 0};
        EXPECT_EQ(1, lookup(p, &v)) << "a save that returned 1 is not found: " << shown(p) << log_of_run;
        EXPECT_TRUE(v == saved[p]) << shown(p) << log_of_run;
    }
}

void Mutation::fill_store()
{
    std::uint64_t n = 2 + pick(6);
    for (std::uint64_t i = 0; i < n; i++) {
        // Some pairs share their local path, as real stores do.
        pair_name p{path_text("/data/f", pick(4)), path_text("/remote/r", i)};
        save(p, 1000 + i, 1);
    }
    for (int f = 0; f < 3; f++) files[f] = read_file(dir / FILES[f]);
    // Every pair's records as the save placed them: the store is fresh, so
    // the TOC's order is the order of the DB's records.
    for (const auto& s : saved) {
        std::string key = pair_key(s.first.local, s.first.remote);
        for (std::size_t at = DB_FIRST_RECORD; at + TOC_RECORD_SIZE <= files[1].size(); at += TOC_RECORD_SIZE)
            if (files[1].compare(at + TR_HASH, key.size(), key) == 0) {
                pair_place pl;
                pl.toc = static_cast<std::int64_t>(at);
                pl.db = u32_at(files[1], at + TR_DB_OFS);
                pl.local_name = u32_at(files[0], static_cast<std::size_t>(pl.db) + UR_LOCAL_NAME_OFS);
                pl.remote_name = u32_at(files[0], static_cast<std::size_t>(pl.db) + UR_REMOTE_NAME_OFS);
                places[s.first] = pl;
            }
    }
}

// One to three changes of the kinds a disk, a crash or a foreign writer
// make; copies and moves mostly of whole records or of their first bytes;
// stray bytes put in as a short write leaves them, moving what follows off
// the grid.
void Mutation::mutate()
{
    std::uint64_t n = 1 + pick(3);
    for (std::uint64_t k = 0; k < n; k++) {
        int f = static_cast<int>(pick(3));
        std::string& b = files[f];
        if (b.empty()) continue;
        std::size_t rs = SIZES[f];
        std::size_t size = b.size();
        std::ostringstream what;
        what << FILES[f] << ": ";
        switch (pick(7)) {
        case 0: { // flip one byte
            std::size_t at = pick(size);
            b[at] = static_cast<char>(b[at] ^ static_cast<char>(1 + pick(255)));
            what << "flip at " << at;
            break;
        }
        case 1: { // cut the tail
            std::size_t to = pick(size);
            b.resize(to);
            what << "cut to " << to;
            break;
        }
        case 2: { // zero a range
            std::size_t at = pick(size), len = 1 + pick(pick(2) ? rs : 64);
            if (at + len > size) len = size - at;
            b.replace(at, len, std::string(len, '\0'));
            what << "zero " << len << " at " << at;
            break;
        }
        case 6: { // stray bytes of a short write
            std::size_t at = pick(size + 1), len = 1 + pick(rs - 1);
            b.insert(at, std::string(len, static_cast<char>(pick(256))));
            what << "put " << len << " bytes in at " << at;
            break;
        }
        default: { // copy (3, 4) or move (5) bytes of one place to another
            std::size_t lens[] = {rs, 71, 1 + pick(rs), 4};
            std::size_t len = lens[pick(4)];
            if (len > size) len = size;
            std::size_t from = pick(size - len + 1), to = pick(size - len + 1);
            if (pick(2) && size > DB_FIRST_RECORD) { // on the grid
                std::size_t records = (size - DB_FIRST_RECORD) / rs;
                if (records) {
                    from = DB_FIRST_RECORD + pick(records) * rs;
                    to = DB_FIRST_RECORD + pick(records) * rs;
                    if (from + len > size) len = size - from;
                    if (to + len > size) len = size - to;
                }
            }
            std::string piece = b.substr(from, len);
            int move = pick(6) == 5;
            if (move) b.replace(from, len, std::string(len, '\0'));
            b.replace(to, len, piece);
            what << (move ? "move " : "copy ") << len << " from " << from << " to " << to;
            break;
        }
        }
        log_of_run += "\n  " + what.str();
    }
    for (int f = 0; f < 3; f++) write_file(dir / FILES[f], files[f]);
}

// A pair's own records as saved, unchanged: its TOC record, its upload
// record and its two name records at their places, and no TOC record of
// its key before its own.
bool Mutation::intact(const pair_name& p, const std::string* before)
{
    const pair_place& pl = places[p];
    const std::int64_t at[] = {pl.db, pl.toc, pl.local_name, pl.remote_name};
    const int file[] = {0, 1, 2, 2};
    for (int i = 0; i < 4; i++) {
        std::size_t a = static_cast<std::size_t>(at[i]), rs = SIZES[file[i]];
        if (files[file[i]].size() < a + rs || files[file[i]].compare(a, rs, before[file[i]], a, rs) != 0) return false;
    }
    // A header changed by the damage is no part of any pair.
    std::string key = pair_key(p.local, p.remote);
    for (std::size_t a = DB_FIRST_RECORD; a < static_cast<std::size_t>(pl.toc); a += TOC_RECORD_SIZE)
        if (files[1].compare(a + TR_HASH, key.size() + 1, key.c_str(), key.size() + 1) == 0) return false;
    return true;
}

std::map<pair_name, pair_values> Mutation::found_now()
{
    std::map<pair_name, pair_values> m;
    for (const auto& s : saved) {
        pair_values v{0, 0};
        if (lookup(s.first, &v)) m[s.first] = v;
    }
    return m;
}

void Mutation::check_found(const std::map<pair_name, pair_values>& want, const char* when)
{
    auto now = found_now();
    for (const auto& w : want) {
        auto f = now.find(w.first);
        EXPECT_TRUE(f != now.end() && f->second == w.second) << when << ": " << shown(w.first) << log_of_run;
    }
}

void Mutation::run_store(std::uint64_t seed)
{
    rng.seed(seed);
    saved.clear();
    places.clear();
    log_of_run = "\nstore " + std::to_string(seed) + ":";
    fs::remove_all(dir);
    fs::create_directories(dir);
    set_upload_db_config_dir(wide_path(dir).c_str());
    fill_store();
    if (HasFailure()) return;
    std::string before[3] = {files[0], files[1], files[2]};
    mutate();

    // The damaged store as a client meets it.
    std::map<pair_name, pair_values> want;
    for (const auto& s : saved)
        if (intact(s.first, before)) want[s.first] = s.second;
    check_found(want, "intact pair not found after the damage");
    save(pair_name{path_text("/data/f", pick(4)), "/remote/new"}, 2000, 0);
    auto some = saved.begin();
    std::advance(some, static_cast<long>(pick(saved.size())));
    save(some->first, 3000, 0);
    kelo_dump_upload_db(0);

    // What is found now must survive the repair; list shows each of it as
    // a record that lookups reach.
    auto found = found_now();
    tool_result listed = kelodb({"list", "--json", "--dir", d()});
    std::size_t reached = 0;
    for (const std::string& l : lines_of(listed.out)) reached += l.find("\"dangling\":false") != std::string::npos;
    EXPECT_GE(reached, found.size()) << listed.out << log_of_run;
    tool_result c1 = kelodb({"check", "--dir", d()});
    ASSERT_TRUE(c1.status == 0 || c1.status == 1) << c1.status << c1.out << c1.err << log_of_run;
    tool_result dry = kelodb({"repair", "--dry-run", "--dir", d()});
    tool_result r1 = kelodb({"repair", "--dir", d()});
    EXPECT_EQ(0, r1.status) << r1.out << r1.err << log_of_run;
    EXPECT_EQ(r1.status, dry.status) << dry.out << r1.out << log_of_run;
    // The dry run says what the repair did and found after, word for word.
    std::vector<std::string> said, did;
    const std::pair<std::string, std::string> would[] = {{"would repair: ", "repaired: "},
                                                         {"would remove: ", "removed: "},
                                                         {"would be sound", "sound"},
                                                         {"would repair what", "repaired what"}};
    for (std::string l : lines_of(dry.out)) {
        for (const auto& w : would)
            if (l.rfind(w.first, 0) == 0) l = w.second + l.substr(w.first.size());
        if (l != "dry run: nothing changed") said.push_back(l);
    }
    for (const std::string& l : lines_of(r1.out))
        if (l.rfind("backup: ", 0) != 0) did.push_back(l);
    EXPECT_EQ(said, did) << dry.out << r1.out << log_of_run;
    tool_result c2 = kelodb({"check", "--dir", d()});
    EXPECT_EQ(0, c2.status) << c2.out << "\nrepair said:\n" << r1.out << log_of_run;
    check_found(found, "found before the repair, lost by it");

    // A second repair has nothing to do.
    std::map<std::string, std::string> sound;
    for (const char* f : FILES) sound[f] = fs::exists(dir / f) ? read_file(dir / f) : "";
    tool_result r2 = kelodb({"repair", "--dir", d()});
    EXPECT_EQ(0, r2.status) << r2.out << log_of_run;
    EXPECT_EQ(std::string::npos, r2.out.find("repaired: ")) << r2.out << log_of_run;
    for (const char* f : FILES) EXPECT_EQ(sound[f], fs::exists(dir / f) ? read_file(dir / f) : "") << f << log_of_run;

    // A compaction of the damaged store, as of the repaired one, keeps what
    // lookups find and leaves it sound.
    found = found_now();
    tool_result k = kelodb({"compact", "--dir", d()});
    EXPECT_EQ(0, k.status) << k.out << k.err << log_of_run;
    tool_result c4 = kelodb({"check", "--dir", d()});
    EXPECT_EQ(0, c4.status) << c4.out << k.out << log_of_run;
    check_found(found, "found before the compaction, lost by it");

    // Every pair saves again, and the store stays sound.
    for (const auto& s : std::map<pair_name, pair_values>(saved)) save(s.first, s.second.aux1 + 7, 1);
    tool_result c3 = kelodb({"check", "--dir", d()});
    EXPECT_EQ(0, c3.status) << c3.out << log_of_run;
    check_found(saved, "saved after the repair");
}

TEST_F(Mutation, DamagedStoresRepairSoundAndKeepWhatWasFound)
{
    const std::uint64_t first = env_number("KELO_MUTATION_SEED", 1);
    const std::uint64_t stores = env_number("KELO_MUTATION_STORES", 300);
    for (std::uint64_t seed = first; seed < first + stores && !HasFailure(); seed++) run_store(seed);
}

} // namespace
