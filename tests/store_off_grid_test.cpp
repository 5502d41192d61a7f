// Stores left by a writer that appended after a short write: its records lie
// off the grid, and positions in other records name them all the same.
#include "store_test_util.h"

namespace {

// Builds such a store by hand: pair a on the grid, pair b 50 bytes off it in both the DB and the
// names file.
class OffGrid : public Store {
  protected:
    void SetUp() override
    {
        Store::SetUp();
        a = local("a.txt");
        b = local("b.txt");
        ka = pair_key(a, "/a");
        kb = pair_key(b, "/b");
        // The first try at b's upload record came up short after 50 bytes;
        // the next one appended after them. So did b's local name record.
        stray_db = upload_rec(kb, 9, 9, 9, 9, 9, 0, 0).substr(0, 50);
        stray_names = local_name_rec(b).substr(0, 50);
        // Name records take 8272 bytes: a's paths lie at 4 and 8276, the stray bytes at 16548, b's
        // paths at 16598 and 24870, and the file ends at 33142.
        write_file(names(), MAGIC + local_name_rec(a) + remote_name_rec("/a") + stray_names + local_name_rec(b) +
                                remote_name_rec("/b"));
        // Upload records take 128 bytes: a's lies at 4, the stray bytes at 132, b's at 182, up to
        // the end at 310. The last two numbers of each record are the positions of its local and
        // remote names.
        write_file(db(), MAGIC + upload_rec(ka, 1, 2, 3, 11, 5, 4, 8276) + stray_db +
                             upload_rec(kb, 1, 2, 3, 22, 5, 16598, 24870));
        // The TOC itself is on the grid, with records at 4 and 84; only the position it holds for
        // b is off it.
        write_file(toc(), MAGIC + toc_rec(ka, 4) + toc_rec(kb, 182));
        clear_log();
    }
    wstr a, b;
    std::string ka, kb, stray_db, stray_names;
};

TEST_F(OffGrid, RecordOffTheGridIsFoundWithItsPaths)
{
    expect_found_with_paths(*this, b, "/b", 22, "off the grid");
    expect_found_with_paths(*this, a, "/a", 11, "on the grid");
}

TEST_F(OffGrid, NewPairsAreAppendedAfterTheFilesEndsAsTheyAre)
{
    const std::string db_before = read_file(db()), toc_before = read_file(toc()), names_before = read_file(names());
    wstr c = local("c.txt"), d = local("d.txt");
    std::string kc = pair_key(c, "/c"), kd = pair_key(d, "/d");
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 33, 5, c.c_str(), "/c"));
    // No line tells of a partial record cut off, though 306 bytes after the header make two
    // records and 50 bytes over. Cutting those back to 260 would destroy the end of b's record.
    EXPECT_EQ(native_text("LOCAL NAME SAVED |" + U8(c) + "| at pos 33142\nREMOTE NAME SAVED |/c| at pos 41414\n" +
                          "Saved Upload Record for " + U8(c) + "-/c hash:" + kc + ", ofs:310\n" +
                          "Saved TOC Record for " + U8(c) + "-/c hash:" + kc + ", ofs:164\n"),
              log());
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 44, 5, d.c_str(), "/d"));
    // The second new pair follows directly: 310 + 128 = 438 in the DB file, 41414 + 8272 = 49686
    // for its first name.
    EXPECT_EQ(db_before + upload_rec(kc, 1, 2, 3, 33, 5, 33142, 41414) + upload_rec(kd, 1, 2, 3, 44, 5, 49686, 57958),
              read_file(db()));
    EXPECT_EQ(toc_before + toc_rec(kc, 310) + toc_rec(kd, 438), read_file(toc()));
    EXPECT_EQ(names_before + local_name_rec(c) + remote_name_rec("/c") + local_name_rec(d) + remote_name_rec("/d"),
              read_file(names()));
    for (const wstr* w : {&a, &b, &c, &d}) {
        // The fifth character from the end of "a.txt" is its letter, which gives the remote path
        // "/a".
        std::string r = "/" + U8(*w).substr(U8(*w).size() - 5, 1);
        expect_found_with_paths(*this, *w, r.c_str(), w == &a ? 11 : w == &b ? 22 : w == &c ? 33 : 44, r);
    }
}

TEST_F(OffGrid, SaveOfAPairWhoseTocNamesAnOffGridRecordOverwritesItInPlace)
{
    const std::string toc_before = read_file(toc()), names_before = read_file(names());
    ASSERT_EQ(1, kelo_save_upload_record_for(6, 7, 8, 23, 10, b.c_str(), "/b"));
    // One line only: the TOC entry and both names are found and kept, so neither is saved again.
    EXPECT_EQ(native_text("Saved Upload Record for " + U8(b) + "-/b hash:" + kb + ", ofs:182\n"), log());
    EXPECT_EQ(MAGIC + upload_rec(ka, 1, 2, 3, 11, 5, 4, 8276) + stray_db +
                  upload_rec(kb, 6, 7, 8, 23, 10, 16598, 24870),
              read_file(db()));
    EXPECT_EQ(toc_before, read_file(toc()));
    EXPECT_EQ(names_before, read_file(names()));
    // Again after a new pair lies behind it.
    wstr c = local("c.txt");
    // This record goes to 310, so b's is no longer the last in the file when it is overwritten
    // next.
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 33, 5, c.c_str(), "/c"));
    ASSERT_EQ(1, kelo_save_upload_record_for(6, 7, 8, 24, 10, b.c_str(), "/b"));
    expect_found_with_paths(*this, b, "/b", 24, "saved again");
    // Exactly 128 bytes from 182: the record was replaced where it stood, with its name positions
    // kept.
    EXPECT_EQ(upload_rec(kb, 6, 7, 8, 24, 10, 16598, 24870), read_file(db()).substr(182, 128));
}

} // namespace
