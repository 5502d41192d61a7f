// Two pairs whose paths join to the same text share a key: (x/a-b, c) and
// (x/a, b-c) both hash "x/a-b-c".
#include "store_test_util.h"

#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

class Collision : public Store {
  protected:
    void SetUp() override
    {
        Store::SetUp();
        first = local("a-b");
        second = local("a");
        k = pair_key(first, "c");
        ASSERT_EQ(k, pair_key(second, "b-c"));
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 111, 5, first.c_str(), "c"));
        clear_log();
    }
    std::uint64_t aux1_of(const wstr& l, const char* r, int* result)
    {
        std::uint64_t aux = 0;
        *result = kelo_lookup_upload_record_l(l.c_str(), r, nullptr, &aux, nullptr, nullptr);
        return aux;
    }

  public:
    void set_name_positions(std::uint32_t local_ofs, std::uint32_t remote_ofs)
    {
        std::string d = read_file(db());
        d.replace(4 + 112, 8, le32(local_ofs) + le32(remote_ofs));
        write_file(db(), d);
    }
    using Store::db;
    using Store::local;
    using Store::names;
    wstr first, second;
    std::string k;
};

TEST_F(Collision, SaveOfAnotherPairWithTheSameKeyIsRefused)
{
    const files_bytes before = store_bytes();
    EXPECT_EQ(0, kelo_save_upload_record_for(6, 7, 8, 222, 10, second.c_str(), "b-c"));
    EXPECT_EQ(native_text("ERROR: Upload Record at ofs 4 belongs to another pair, save refused for " + U8(second) +
                          "-b-c hash:" + k + "\n"),
              log());
    expect_unchanged(before);

    // The first pair keeps its record, and may still save.
    int found = 0;
    EXPECT_EQ(111u, aux1_of(first, "c", &found));
    EXPECT_EQ(1, found);
    EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 112, 5, first.c_str(), "c"));
    EXPECT_EQ(112u, aux1_of(first, "c", &found));
}

TEST_F(Collision, LookupOfAnotherPairWithTheSameKeyFindsNothing)
{
    std::uint64_t mod = 99, aux = 99, size = 99, cur = 99;
    EXPECT_EQ(0, kelo_lookup_upload_record_l(second.c_str(), "b-c", &mod, &aux, &size, &cur));
    EXPECT_EQ(99u, mod);
    EXPECT_EQ(99u, aux);
    EXPECT_EQ(99u, size);
    EXPECT_EQ(99u, cur);
    EXPECT_EQ(native_text("NO RECORD FOR " + U8(second) + " ==> b-c, hash:" + k + "\n"), log());
}

TEST_F(Collision, LocalPathAloneWithThePairsTextFindsNothing)
{
    // With no remote path the key is that of the local path alone, which
    // here is the pair's text.
    wstr whole = W(U8(first) + "-c");
    int found = 1;
    aux1_of(whole, nullptr, &found);
    EXPECT_EQ(0, found);
    EXPECT_EQ(native_text("NO RECORD FOR " + U8(whole) + " ==> (null), hash:" + k + "\n"), log());
}

TEST_F(Collision, RecordWithoutNamePositionsCountsAsTheSamePair)
{
    std::string d = read_file(db());
    d.replace(4 + 112, 8, zeros(8));
    write_file(db(), d);
    EXPECT_EQ(1, kelo_save_upload_record_for(6, 7, 8, 222, 10, second.c_str(), "b-c"));
    int found = 0;
    EXPECT_EQ(222u, aux1_of(second, "b-c", &found));
    EXPECT_EQ(1, found);
    // The overwritten record now names the second pair's paths.
    EXPECT_EQ(MAGIC + upload_rec(k, 6, 7, 8, 222, 10, 16548, 24820), read_file(db()));
}

TEST_F(Collision, OneNamePositionIsNoProofOfAnotherPair)
{
    // The remote name is lost (position 0): the local one alone proves
    // nothing, and the record is the second pair's to overwrite.
    set_name_positions(4, 0);
    EXPECT_EQ(1, kelo_save_upload_record_for(6, 7, 8, 222, 10, second.c_str(), "b-c"));
    EXPECT_EQ(MAGIC + upload_rec(k, 6, 7, 8, 222, 10, 16548, 24820), read_file(db()));
}

TEST_F(Collision, PrefixPathAtAnOldPositionAfterTheNamesFileWasLostIsNoProof)
{
    // The names file is lost; another client's save writes it anew, so the
    // first pair's local position now holds "x/a", a "-"-prefix of its text.
    fs::remove(names());
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, second.c_str(), "/o"));
    clear_log();
    EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 333, 5, first.c_str(), "c"));
    int found = 0;
    EXPECT_EQ(333u, aux1_of(first, "c", &found));
    EXPECT_EQ(1, found);
    // Overwritten in place, with its own paths stored anew.
    EXPECT_EQ(MAGIC + upload_rec(k, 1, 2, 3, 333, 5, 16548, 24820), read_file(db()).substr(0, 132));
    EXPECT_EQ(MAGIC + local_name_rec(second) + remote_name_rec("/o") + local_name_rec(first) + remote_name_rec("c"),
              read_file(names()));
}

TEST_F(Collision, UnreadableNameRecordsHaveNothingToCompare)
{
    const std::string toc_before = read_file(toc());
    fs::remove(names());
    EXPECT_EQ(1, kelo_save_upload_record_for(6, 7, 8, 222, 10, second.c_str(), "b-c"));
    // Overwritten in place with the second pair's paths, stored anew.
    EXPECT_EQ(MAGIC + upload_rec(k, 6, 7, 8, 222, 10, 4, 8276), read_file(db()));
    EXPECT_EQ(toc_before, read_file(toc()));
    EXPECT_EQ(MAGIC + local_name_rec(second) + remote_name_rec("b-c"), read_file(names()));
}

struct names_case {
    const char* what;
    std::function<void(Collision* t)> damage;
    int saved;
};

// Only two name records whose paths join to the key's text prove another
// pair; anything else at the name positions is damage, and the record is
// overwritten with the second pair's own fresh positions.
TEST_F(Collision, OnlyNameRecordsThatFitTheKeyProveAnotherPair)
{
    const names_case cases[] = {
        {"the remote name alone is left", [](Collision* t) { t->set_name_positions(0, 8276); }, 1},
        {"both names are left", [](Collision*) {}, 0},
        {"positions reused by paths of another key",
         [](Collision* t) {
             // The names file cut to its header, then other paths stored.
             write_file(t->names(), MAGIC);
             ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, t->local("other").c_str(), "/o"));
         },
         1},
        {"positions that name invalid records",
         [](Collision* t) {
             std::string n = read_file(t->names());
             n.replace(4, 4, "XXXX");
             n.replace(8276 + 8268, 4, "XXXX");
             write_file(t->names(), n);
         },
         1},
        {"positions off the names file's grid", [](Collision* t) { t->set_name_positions(5, 8277); }, 1},
    };
    for (const names_case& c : cases) {
        reset_store();
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 111, 5, first.c_str(), "c")) << c.what;
        c.damage(this);
        const std::string db_damaged = read_file(db()), names_damaged = read_file(names());
        EXPECT_EQ(c.saved, kelo_save_upload_record_for(6, 7, 8, 222, 10, second.c_str(), "b-c")) << c.what;
        if (c.saved) {
            std::uint32_t local_ofs = static_cast<std::uint32_t>(names_damaged.size());
            EXPECT_EQ(db_damaged.substr(0, 4) + upload_rec(k, 6, 7, 8, 222, 10, local_ofs, local_ofs + 8272) +
                          db_damaged.substr(132),
                      read_file(db()))
                << c.what;
            EXPECT_EQ(names_damaged + local_name_rec(second) + remote_name_rec("b-c"), read_file(names())) << c.what;
            int found = 0;
            EXPECT_EQ(222u, aux1_of(second, "b-c", &found)) << c.what;
            EXPECT_EQ(1, found) << c.what;
        } else {
            EXPECT_EQ(db_damaged, read_file(db())) << c.what;
            EXPECT_EQ(names_damaged, read_file(names())) << c.what;
        }
    }
}

} // namespace
