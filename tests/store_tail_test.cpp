// What a save does with the end of a file before it appends: whole all-zero
// records (what a power loss leaves on many file systems) are cut once from
// the DB and TOC files, never from the names file; nothing is cut from a
// file whose header is not the store's.
#include "store_test_util.h"

namespace {

class Tail : public Store {
  protected:
    void SetUp() override
    {
        Store::SetUp();
        a = local("a.txt");
        b = local("b.txt");
        c = local("c.txt");
        ka = pair_key(a, "/a");
        kb = pair_key(b, "/b");
        kc = pair_key(c, "/c");
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 11, 5, a.c_str(), "/a"));
        clear_log();
    }
    wstr a, b, c;
    std::string ka, kb, kc;
};

TEST_F(Tail, ZeroRecordsAtTheEndOfTheDbAndTocFilesAreCutOnceBeforeAnAppend)
{
    const std::string db0 = read_file(db()), toc0 = read_file(toc()), names0 = read_file(names());
    write_file(db(), db0 + zeros(2 * 128));
    write_file(toc(), toc0 + zeros(80));
    write_file(names(), names0 + zeros(8272));
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 22, 5, b.c_str(), "/b"));
    // The scan before it reports the zero TOC record, as any invalid one.
    EXPECT_EQ(native_text("ERROR: kelo_offset_for_hash DB Record CORRUPT at index 1, ofs: 164\n"
                          "ERROR: " +
                          shown("KELO_UPLOAD_DB.db") + " ended in 2 all-zero records, cut back to ofs 132\n" +
                          "ERROR: " + shown("KELO_UPLOAD_TOC.db") +
                          " ended in 1 all-zero records, cut back to ofs 84\n" + "LOCAL NAME SAVED |" + U8(b) +
                          "| at pos 24820\nREMOTE NAME SAVED |/b| at pos 33092\n" + "Saved Upload Record for " + U8(b) +
                          "-/b hash:" + kb + ", ofs:132\n" + "Saved TOC Record for " + U8(b) + "-/b hash:" + kb +
                          ", ofs:84\n"),
              log());
    EXPECT_EQ(db0 + upload_rec(kb, 1, 2, 3, 22, 5, 24820, 33092), read_file(db()));
    EXPECT_EQ(toc0 + toc_rec(kb, 132), read_file(toc()));
    // Upload records may still name the names file's zero record.
    EXPECT_EQ(names0 + zeros(8272) + local_name_rec(b) + remote_name_rec("/b"), read_file(names()));
    // Healed: the next append says nothing of it.
    clear_log();
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 33, 5, c.c_str(), "/c"));
    EXPECT_EQ(std::string::npos, log().find("all-zero")) << log();
    expect_found_with_paths(*this, b, "/b", 22, "b");
    expect_found_with_paths(*this, c, "/c", 33, "c");
}

TEST_F(Tail, FileWhoseHeaderIsNotTheStoresIsNeverCut)
{
    // Someone else's bytes under the DB file's name, with a tail off the grid
    // and zeros at the end: the save appends after all of it, on the next
    // grid position (516).
    const std::string other = "PK\x03\x04" + std::string(200, 'x') + zeros(300);
    write_file(db(), other);
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 22, 5, b.c_str(), "/b"));
    EXPECT_EQ(std::string::npos, log().find("cut back")) << log();
    EXPECT_EQ(other + zeros(12) + upload_rec(kb, 1, 2, 3, 22, 5, 16548, 24820), read_file(db()));
    expect_found_with_paths(*this, b, "/b", 22, "b");
}

} // namespace
