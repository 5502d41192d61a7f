// A store file whose header is not the store's and whose length is off its
// grid (a foreign writer, a damaged disk block): nothing of it is cut, and a
// save's record goes on the next grid position after its end, where every
// scan reads, so that a save that returned 1 is found by the next lookup.
#include "fault.h"
#include "store_test_util.h"

namespace {

class ForeignTail : public OnePair {};

// Someone else's header and a tail of n bytes after it.
std::string foreign(std::size_t n)
{
    return "JUNK" + std::string(n, 'x');
}

TEST_F(ForeignTail, HundredSavesOfOnePairIntoATocWithAForeignHeaderOffTheGridAreAllFound)
{
    const std::string toc0 = foreign(37);
    write_file(toc(), toc0);
    for (std::uint64_t aux = 1; aux <= 100; aux++) {
        ASSERT_EQ(1, save(aux)) << aux;
        ASSERT_EQ(aux, looked_up_aux1()) << aux;
    }
    // Each save reads the foreign bytes as the invalid record they make up.
    clear_log();
    ASSERT_EQ(1, save(100));
    EXPECT_EQ(native_text("ERROR: kelo_offset_for_hash DB Record CORRUPT at index 0, ofs: 84\n"
                          "Saved Upload Record for " +
                          U8(l) + "-/r hash:" + k + ", ofs:4\n"),
              log());
    // One TOC record, on the grid after the foreign bytes and the zeros the
    // system gives the gap; the record they make up reads as invalid.
    EXPECT_EQ(toc0 + zeros(84 - 41) + toc_rec(k, 4), read_file(toc()));
    EXPECT_EQ(MAGIC + upload_rec(k, 1, 2, 3, 100, 5, 4, 8276), read_file(db()));
    EXPECT_EQ(MAGIC + local_name_rec(l) + remote_name_rec("/r"), read_file(names()));
}

// The same in each store file: its bytes stay as they were, the records
// follow on its grid, and a second save finds them all (the names file
// does not grow again, as it would if its scan could not see the records).
TEST_F(ForeignTail, EachStoreFileGetsItsRecordsOnTheGridAfterForeignBytes)
{
    struct foreign_case {
        const char* what;
        std::filesystem::path (Store::*file)() const;
        std::size_t tail;    // foreign bytes after the 4-byte header
        std::size_t records; // where the first record goes: after this many
    };
    const foreign_case cases[] = {
        {"DB file", &Store::db, 50, 1},
        {"DB file, a record and more", &Store::db, 128 + 100, 2},
        {"TOC file", &Store::toc, 79, 1},
        {"names file", &Store::names, 100, 1},
    };
    for (const foreign_case& c : cases) {
        reset_store();
        const std::string other = foreign(c.tail);
        write_file((this->*c.file)(), other);
        ASSERT_EQ(1, save(7)) << c.what;
        ASSERT_EQ(1, save(8)) << c.what;
        EXPECT_EQ(8u, looked_up_aux1()) << c.what;
        const std::size_t rs = c.file == &Store::db ? 128 : c.file == &Store::toc ? 80 : 8272;
        const std::size_t first = 4 + c.records * rs;
        const std::string gap = other + zeros(first - other.size());
        const std::uint32_t local_at = c.file == &Store::names ? static_cast<std::uint32_t>(first) : 4;
        const std::uint32_t db_at = c.file == &Store::db ? static_cast<std::uint32_t>(first) : 4;
        EXPECT_EQ((c.file == &Store::db ? gap : MAGIC) + upload_rec(k, 1, 2, 3, 8, 5, local_at, local_at + 8272),
                  read_file(db()))
            << c.what;
        EXPECT_EQ((c.file == &Store::toc ? gap : MAGIC) + toc_rec(k, db_at), read_file(toc())) << c.what;
        EXPECT_EQ((c.file == &Store::names ? gap : MAGIC) + local_name_rec(l) + remote_name_rec("/r"),
                  read_file(names()))
            << c.what;
    }
}

// Where the next grid position lies beyond the last one a position can name,
// the save fails with one line and writes nothing.
TEST_F(ForeignTail, NoGridPositionLeftFailsTheSaveWithOneLine)
{
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, local("b.txt").c_str(), "/b"));
    write_file(toc(), foreign(37));
    const files_bytes before = store_bytes();
    // 43 bytes past the grid position 2147483604, whose next is too far.
    fault_pretend_end(KELO_W("KELO_UPLOAD_TOC.db"), 2147483647LL);
    clear_log();
    EXPECT_EQ(0, save(7));
    // The scan's line comes of the pretended size: its reads end sooner.
    EXPECT_EQ(native_text("ERROR: could not read complete TOC record!!!\nERROR: " + shown("KELO_UPLOAD_TOC.db") +
                          " is full, no record may begin at ofs 2147483684\n"),
              log());
    fault_reset();
    expect_unchanged(before);
}

} // namespace
