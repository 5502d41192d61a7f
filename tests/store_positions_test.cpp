// Positions are signed 32-bit: no record may begin beyond 2^31 - 1.
#include "fault.h"
#include "store_test_util.h"

#include <cstdio>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

class Positions : public Store {
  protected:
    // A DB file of the given length: its header, then a hole whose last
    // whole record holds one byte (whole all-zero records at the end would
    // be cut off before an append).
    void make_db(std::uintmax_t length)
    {
        write_file(db(), MAGIC);
        fs::resize_file(db(), length);
        std::uintmax_t grid = length - (length - 4) % 128;
        std::FILE* f = std::fopen(fs::path(db()).string().c_str(), "r+b");
        ASSERT_NE(nullptr, f);
        std::fseek(f, static_cast<long>(grid - 1), SEEK_SET);
        std::fputc(1, f);
        std::fclose(f);
    }
};

// The lock byte at 2^31 lies beyond every record, and Windows refuses to
// write a locked byte: the last upload record on the grid begins at
// 2^31 - 252 and ends 124 bytes before the lock byte.
TEST_F(Positions, LastUploadRecordEndsBeforeTheLockByte)
{
    make_db(2147483396u);
    wstr l = local("a.txt");
    std::string k = pair_key(l, "/r");
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, l.c_str(), "/r"));
    EXPECT_EQ(MAGIC + toc_rec(k, 2147483396u), read_file(toc()));
    EXPECT_NE(std::string::npos, log().find(native_text("hash:" + k + ", ofs:2147483396\n"))) << log();
    std::uint64_t aux = 0;
    EXPECT_EQ(1, kelo_lookup_upload_record_l(l.c_str(), "/r", nullptr, &aux, nullptr, nullptr));
    EXPECT_EQ(4u, aux);
    EXPECT_EQ(2147483524u, fs::file_size(db()));
}

struct lock_byte_case {
    std::uintmax_t length;
    std::string cut; // the log line of a partial record cut off first
};

TEST_F(Positions, DbAppendThatWouldReachTheLockByteIsRefused)
{
    const std::string D = shown("KELO_UPLOAD_DB.db");
    const lock_byte_case cases[] = {
        {2147483524u, ""},
        {2147483548u, "ERROR: " + D + " ended in a partial record of 24 bytes, cut back to ofs 2147483524\n"},
    };
    for (const lock_byte_case& c : cases) {
        reset_store();
        make_db(c.length);
        wstr l = local("a.txt");
        EXPECT_EQ(0, kelo_save_upload_record_for(1, 2, 3, 4, 5, l.c_str(), "/r")) << c.length;
        EXPECT_EQ(native_text(c.cut + "ERROR: " + D + " is full, no record may begin at ofs 2147483524\n"), log())
            << c.length;
        EXPECT_EQ(2147483524u, fs::file_size(db())) << c.length;
        EXPECT_FALSE(fs::exists(toc()) || fs::exists(names())) << c.length;
    }
}

TEST_F(Positions, TocAppendBeyondTheRangeIsRefused)
{
    wstr a = local("a.txt"), b = local("b.txt");
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r"));
    const files_bytes before = store_bytes();
    clear_log();
    fault_pretend_end(KELO_W("KELO_UPLOAD_TOC.db"), 2147483648LL);
    EXPECT_EQ(0, kelo_save_upload_record_for(1, 2, 3, 4, 5, b.c_str(), "/r"));
    fault_reset();
    EXPECT_EQ(
        native_text("ERROR: " + shown("KELO_UPLOAD_TOC.db") + " is full, no record may begin at ofs 2147483648\n"),
        log());
    expect_unchanged(before);
}

TEST_F(Positions, NameAppendBeyondTheRangeIsRefused)
{
    wstr a = local("a.txt"), b = local("b.txt");
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r"));
    std::string names_before = read_file(names());
    clear_log();
    fault_pretend_end(KELO_W("KELO_UPLOAD_NAMES.db"), 2147483648LL);
    // The names stay unknown (position 0); the upload record itself is saved.
    EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 6, 5, b.c_str(), "/r2"));
    fault_reset();
    std::string full = "ERROR: " + shown("KELO_UPLOAD_NAMES.db") + " is full, no record may begin at ofs 2147483648\n";
    std::string k = pair_key(b, "/r2");
    EXPECT_EQ(native_text(full + full + "Saved Upload Record for " + U8(b) + "-/r2 hash:" + k + ", ofs:132\n" +
                          "Saved TOC Record for " + U8(b) + "-/r2 hash:" + k + ", ofs:84\n"),
              log());
    EXPECT_EQ(names_before, read_file(names()));
    EXPECT_EQ(upload_rec(k, 1, 2, 3, 6, 5, 0, 0), read_file(db()).substr(132));
}

} // namespace
