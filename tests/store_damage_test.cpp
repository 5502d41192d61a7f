// Damage that must not lock a pair out: a TOC record that names no upload
// record of its key, a DB file that ends in a partial record, a file shorter
// than its header, and every store file cut short as a power cut leaves it.
#include "store/store.h"
#include "store_test_util.h"

#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct pair_paths {
    const char* local;
    const char* remote;
};

// Three pairs saved into a new store:
//   DB:    A at 4, B at 132, C at 260 (388 bytes)
//   TOC:   A at 4, B at 84, C at 164 (244 bytes)
//   names: A's local at 4, remote at 8276; B's at 16548 and 24820; C's at
//          33092 and 41364 (49636 bytes)
const pair_paths PAIRS[] = {{"a.txt", "/r/a"}, {"b.txt", "/r/b"}, {"c.txt", "/r/c"}, {"d.txt", "/r/d"}};

class Damage : public Store {
  protected:
    void SetUp() override
    {
        Store::SetUp();
        for (const pair_paths& p : PAIRS) {
            l.push_back(local(p.local));
            k.push_back(pair_key(l.back(), p.remote));
            L.push_back(U8(l.back()));
        }
        for (int i = 0; i < 3; i++) ASSERT_EQ(1, save(i, 1 + i));
        clear_log();
    }
    int save(int i, std::uint64_t aux1)
    {
        return kelo_save_upload_record_for(1, 2, 3, aux1, 5, l[i].c_str(), PAIRS[i].remote);
    }
    std::string rec(int i, std::uint64_t aux1, std::uint32_t local_ofs, std::uint32_t remote_ofs) const
    {
        return upload_rec(k[i], 1, 2, 3, aux1, 5, local_ofs, remote_ofs);
    }
    // aux1 as a lookup reports it, 0 when not found.
    std::uint64_t found_aux1(int i)
    {
        std::uint64_t aux = 0;
        return kelo_lookup_upload_record_l(l[i].c_str(), PAIRS[i].remote, nullptr, &aux, nullptr, nullptr) ? aux : 0;
    }
    std::string saved_lines(int i, std::uint32_t db_ofs, std::uint32_t toc_ofs) const
    {
        return "Saved Upload Record for " + L[i] + "-" + PAIRS[i].remote + " hash:" + k[i] +
               ", ofs:" + std::to_string(db_ofs) + "\n" + "Saved TOC Record for " + L[i] + "-" + PAIRS[i].remote +
               " hash:" + k[i] + ", ofs:" + std::to_string(toc_ofs) + "\n";
    }
    std::string stale_line(std::uint32_t toc_ofs, int i, std::int32_t db_ofs) const
    {
        return "ERROR: TOC Record at ofs " + std::to_string(toc_ofs) + " names no upload record of hash:" + k[i] +
               " at ofs " + std::to_string(db_ofs) + "\n";
    }
    std::vector<wstr> l;
    std::vector<std::string> k, L;
};

struct stale_case {
    const char* what;
    std::uint32_t db_ofs; // written into A's TOC record; 4 leaves it as it is
    bool invalid_record;  // A's upload record loses its last DB_MAGIC
};

TEST_F(Damage, StaleTocRecordIsRepointedToANewRecordAtTheEnd)
{
    const stale_case cases[] = {
        {"the DB file's end", 388, false},
        {"off the grid", 5, false},
        {"inside a record, off the grid", 200, false},
        {"far past the end", 0x7fff0000u, false},
        {"the last position", 0x7fffffffu, false},
        {"zero", 0, false},
        {"negative", 0xffffffffu, false},
        {"another key's record", 132, false},
        {"an invalid record", 4, true},
    };
    const std::string db0 = read_file(db()), toc0 = read_file(toc()), names0 = read_file(names());
    for (const stale_case& c : cases) {
        std::string d = db0, t = toc0;
        t.replace(4 + 72, 4, le32(c.db_ofs));
        if (c.invalid_record) d.replace(4 + 124, 4, "XXXX");
        write_file(db(), d);
        write_file(toc(), t);
        write_file(names(), names0);
        EXPECT_EQ(0u, found_aux1(0)) << c.what;
        clear_log();

        EXPECT_EQ(1, save(0, 7)) << c.what;
        EXPECT_EQ(native_text(stale_line(4, 0, static_cast<std::int32_t>(c.db_ofs)) + saved_lines(0, 388, 4)), log())
            << c.what;
        // Appended on the grid, nothing overwritten, the key's one TOC record
        // re-pointed in place.
        EXPECT_EQ(d + rec(0, 7, 4, 8276), read_file(db())) << c.what;
        EXPECT_EQ(MAGIC + toc_rec(k[0], 388) + toc0.substr(84), read_file(toc())) << c.what;
        EXPECT_EQ(names0, read_file(names())) << c.what;
        EXPECT_EQ(7u, found_aux1(0)) << c.what;
        EXPECT_EQ(2u, found_aux1(1)) << c.what;
        EXPECT_EQ(3u, found_aux1(2)) << c.what;
    }
}

TEST_F(Damage, PartialDbTailIsCutBeforeAnAppendAndItsTocRecordRepointed)
{
    const std::string db0 = read_file(db()), toc0 = read_file(toc());
    const std::string cut =
        "ERROR: " + shown("KELO_UPLOAD_DB.db") + " ended in a partial record of 50 bytes, cut back to ofs 260\n";
    // C's record at 260 lost all but its first 50 bytes.
    write_file(db(), db0.substr(0, 310));

    // A new pair takes the place on the grid where C's record began.
    EXPECT_EQ(1, save(3, 4));
    EXPECT_EQ(native_text(cut + "LOCAL NAME SAVED |" + L[3] + "| at pos 49636\n" +
                          "REMOTE NAME SAVED |/r/d| at pos 57908\n" + saved_lines(3, 260, 244)),
              log());
    EXPECT_EQ(db0.substr(0, 260) + rec(3, 4, 49636, 57908), read_file(db()));
    EXPECT_EQ(toc0 + toc_rec(k[3], 260), read_file(toc()));

    // C's TOC record now names D's record: C is not found, and its save
    // appends rather than overwrite D's.
    EXPECT_EQ(0u, found_aux1(2));
    clear_log();
    EXPECT_EQ(1, save(2, 9));
    EXPECT_EQ(native_text(stale_line(164, 2, 260) + saved_lines(2, 388, 164)), log());
    EXPECT_EQ(db0.substr(0, 260) + rec(3, 4, 49636, 57908) + rec(2, 9, 33092, 41364), read_file(db()));
    EXPECT_EQ(toc0.substr(0, 164) + toc_rec(k[2], 388) + toc_rec(k[3], 260), read_file(toc()));
    EXPECT_EQ(9u, found_aux1(2));
    EXPECT_EQ(4u, found_aux1(3));
}

TEST_F(Damage, PartialDbTailIsLeftWhenTheSaveOverwritesInPlace)
{
    const std::string db0 = read_file(db());
    write_file(db(), db0 + "partial");
    EXPECT_EQ(1, save(1, 8));
    EXPECT_EQ(native_text("Saved Upload Record for " + L[1] + "-/r/b hash:" + k[1] + ", ofs:132\n"), log());
    EXPECT_EQ(db0.substr(0, 132) + rec(1, 8, 16548, 24820) + db0.substr(260) + "partial", read_file(db()));
}

class ShortHeader : public Store {};

struct short_header_case {
    const char* file;
    std::size_t length;
};

TEST_F(ShortHeader, FileShorterThanItsHeaderIsTreatedAsEmpty)
{
    const wstr a = local("a.txt");
    const std::string ka = pair_key(a, "/r"), A = U8(a);
    const std::string fresh_log = "Created " + shown("KELO_UPLOAD_DB.db") + "\nCreated " + shown("KELO_UPLOAD_TOC.db") +
                                  "\nCreated " + shown("KELO_UPLOAD_NAMES.db") + "\nLOCAL NAME SAVED |" + A +
                                  "| at pos 4\nREMOTE NAME SAVED |/r| at pos 8276\n" + "Saved Upload Record for " + A +
                                  "-/r hash:" + ka + ", ofs:4\n" + "Saved TOC Record for " + A + "-/r hash:" + ka +
                                  ", ofs:4\n";
    std::vector<short_header_case> cases;
    for (const char* f : {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db"})
        for (std::size_t n : {0, 1, 2, 3}) cases.push_back({f, n});
    for (const short_header_case& c : cases) {
        reset_store();
        write_file(file(c.file), MAGIC.substr(0, c.length));
        EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r")) << c.file << " " << c.length;
        // As if the file had not been there at all.
        EXPECT_EQ(native_text(fresh_log), log()) << c.file << " " << c.length;
        EXPECT_EQ(MAGIC + upload_rec(ka, 1, 2, 3, 4, 5, 4, 8276), read_file(db())) << c.file << " " << c.length;
        EXPECT_EQ(MAGIC + toc_rec(ka, 4), read_file(toc())) << c.file << " " << c.length;
        EXPECT_EQ(MAGIC + local_name_rec(a) + remote_name_rec("/r"), read_file(names())) << c.file << " " << c.length;
    }
}

struct cut_case {
    const char* file;
    std::size_t at;
};

// How many valid TOC records hold key.
int toc_records_of(const std::string& toc, const std::string& key)
{
    int n = 0;
    for (std::size_t at = 4; at + 80 <= toc.size(); at += 80)
        if (toc.compare(at, 4, MAGIC) == 0 && toc.compare(at + 76, 4, MAGIC) == 0 &&
            toc.compare(at + 8, 64, key_field(key)) == 0)
            n++;
    return n;
}

TEST_F(Damage, PowerCutSweepLocksNoPairOut)
{
    const std::string db0 = read_file(db()), toc0 = read_file(toc()), names0 = read_file(names());
    std::vector<cut_case> cases;
    const struct {
        const char* file;
        std::size_t record, last;
    } files[] = {
        {"KELO_UPLOAD_DB.db", 128, 260}, {"KELO_UPLOAD_TOC.db", 80, 164}, {"KELO_UPLOAD_NAMES.db", 8272, 41364}};
    for (const auto& f : files)
        for (std::size_t at : {std::size_t(0), std::size_t(2), std::size_t(4), 4 + f.record / 2, 4 + f.record,
                               f.last + f.record / 2, f.last})
            cases.push_back({f.file, at});
    for (const cut_case& c : cases) {
        const std::string what = std::string(c.file) + " cut at " + std::to_string(c.at);
        write_file(db(), db0);
        write_file(toc(), toc0);
        write_file(names(), names0);
        fs::resize_file(file(c.file), c.at);

        for (int i = 0; i < 4; i++) EXPECT_EQ(1, save(i, 10 + i)) << what << ", pair " << i;
        const std::string t = read_file(toc());
        for (int i = 0; i < 4; i++) {
            expect_found_with_paths(*this, l[i], PAIRS[i].remote, 10 + i, what + ", pair " + std::to_string(i));
            EXPECT_EQ(1, toc_records_of(t, k[i])) << what << ", pair " << i;
        }
    }
}

} // namespace
