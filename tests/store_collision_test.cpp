// Two pairs whose paths join to the same text share a key: (x/a-b, c) and
// (x/a, b-c) both hash "x/a-b-c".
#include "store_test_util.h"

#include <filesystem>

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
    wstr first, second;
    std::string k;
};

TEST_F(Collision, SaveOfAnotherPairWithTheSameKeyIsRefused)
{
    std::string db_before = read_file(db()), toc_before = read_file(toc()), names_before = read_file(names());
    EXPECT_EQ(0, kelo_save_upload_record_for(6, 7, 8, 222, 10, second.c_str(), "b-c"));
    EXPECT_EQ(native_text("ERROR: Upload Record at ofs 4 belongs to another pair, save refused for " + U8(second) +
                          "-b-c hash:" + k + "\n"),
              log());
    EXPECT_EQ(db_before, read_file(db()));
    EXPECT_EQ(toc_before, read_file(toc()));
    EXPECT_EQ(names_before, read_file(names()));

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

TEST_F(Collision, OneNamePositionIsEnoughToTellThePairsApart)
{
    // The remote name is lost (position 0); the local one still differs.
    std::string d = read_file(db());
    d.replace(4 + 116, 4, zeros(4));
    write_file(db(), d);
    EXPECT_EQ(0, kelo_save_upload_record_for(6, 7, 8, 222, 10, second.c_str(), "b-c"));
    EXPECT_EQ(d, read_file(db()));
}

TEST_F(Collision, UnreadableNameRecordsHaveNothingToCompare)
{
    fs::remove(names());
    EXPECT_EQ(1, kelo_save_upload_record_for(6, 7, 8, 222, 10, second.c_str(), "b-c"));
}

} // namespace
