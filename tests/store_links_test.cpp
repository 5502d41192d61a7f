// Store files and the dump behind symbolic links. A link planted in the
// configuration directory must not make a call cut, extend or empty a file
// elsewhere: such a store file is refused as one that cannot be opened. The
// log may be a link, so that it can be sent elsewhere.
#include "log/log.h"
#include "platform/platform.h"
#include "maintenance/store_repair.h"
#include "store_test_util.h"

#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

class StoreLinks : public Store {
  protected:
    void SetUp() override
    {
        Store::SetUp();
        elsewhere = dir / "elsewhere";
        fs::create_directory(elsewhere);
    }
    // Makes link a symbolic link to target; false where the system refuses
    // (Windows without the privilege, Wine).
    static bool make_link(const fs::path& target, const fs::path& link)
    {
        std::error_code ec;
        fs::create_symlink(target, link, ec);
        return !ec;
    }
    fs::path elsewhere; // a folder that is no part of the store
};

// Each store file moved elsewhere, with 50 stray bytes at its end, and a link
// left in its place: a save, a lookup and a dump leave the target as it was.
TEST_F(StoreLinks, StoreFileBehindALinkIsRefusedAndItsTargetKept)
{
    const std::string D = U8(wide_path(dir));
    const struct {
        const char* file;
        const char* save_log;   // after D
        const char* lookup_log; // after D
    } cases[] = {
        {"KELO_UPLOAD_DB.db", "/KELO_UPLOAD_DB.db\nBad upload_db_fd!\n", "/KELO_UPLOAD_DB.db\n"},
        {"KELO_UPLOAD_TOC.db", "/KELO_UPLOAD_TOC.db\n", "/KELO_UPLOAD_TOC.db\n"},
        {"KELO_UPLOAD_NAMES.db", "/KELO_UPLOAD_NAMES.db\n", nullptr},
    };
    const std::string stray(50, '\x5A');
    for (const auto& c : cases) {
        reset_store();
        fs::remove_all(elsewhere / c.file);
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W("/a").c_str(), "/ra"));
        const std::string target_bytes = read_file(file(c.file)) + stray;
        write_file(elsewhere / c.file, target_bytes);
        fs::remove(file(c.file));
        if (!make_link(elsewhere / c.file, file(c.file))) GTEST_SKIP() << "no symbolic links here";
        const files_bytes before = store_bytes();
        clear_log();

        EXPECT_EQ(0, kelo_save_upload_record_for(1, 2, 3, 6, 7, W("/b").c_str(), "/rb")) << c.file;
        EXPECT_EQ(native_text("ERROR: Cannot open " + D + c.save_log), log()) << c.file;
        clear_log();
        // Without its names file the record is still found: it names no path.
        const int found = kelo_lookup_upload_record_l(W("/a").c_str(), "/ra", nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.lookup_log ? 0 : 1, found) << c.file;
        if (c.lookup_log) {
            EXPECT_EQ(0u, log().find(native_text("ERROR: Cannot open " + D + c.lookup_log))) << c.file;
        }
        kelo_dump_upload_db(0);

        EXPECT_EQ(target_bytes, read_file(elsewhere / c.file)) << c.file;
        EXPECT_TRUE(fs::is_symlink(file(c.file))) << c.file;
        expect_unchanged(before, c.file);
    }
}

// The dump empties and rewrites its file: never one that a link names.
TEST_F(StoreLinks, DumpIsNotWrittenThroughALink)
{
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W("/a").c_str(), "/ra"));
    write_file(elsewhere / "precious.txt", "not a dump\n");
    if (!make_link(elsewhere / "precious.txt", dump())) GTEST_SKIP() << "no symbolic links here";
    clear_log();
    EXPECT_EQ(0, kelo_dump_upload_db(0));
    EXPECT_EQ("not a dump\n", read_file(elsewhere / "precious.txt"));
    EXPECT_EQ(0u, log().find("ERROR: kelo_dump_upload_db: Cannot open output file!\n:")) << log();
#ifndef _WIN32
    EXPECT_EQ("ERROR: kelo_dump_upload_db: Cannot open output file!\n:Too many levels of symbolic links\n", log());
#endif
}

// A log linked to a file elsewhere takes the lines there, the client's too.
TEST_F(StoreLinks, LogMayBeALink)
{
    write_file(elsewhere / "all.log", "earlier\n");
    if (!make_link(elsewhere / "all.log", file("KELO_UPLOAD_DB.log"))) GTEST_SKIP() << "no symbolic links here";
    EXPECT_EQ(1, kelo_write_db_logstring(KELO_W("client line")));
    EXPECT_EQ(1, kelo_write_db_log(0, KELO_W("ERROR: a line\n")));
    EXPECT_EQ(native_text("earlier\nclient line\nERROR: a line\n"), read_file(elsewhere / "all.log"));
    EXPECT_TRUE(fs::is_symlink(file("KELO_UPLOAD_DB.log")));
}

// Repair writes its new TOC file into a file it creates: one planted under
// that name, a link above all, is never written through or renamed.
TEST_F(StoreLinks, NewTocIsNeverWrittenThroughAPlantedLink)
{
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W("/a").c_str(), "/ra"));
    const std::string toc_bytes = read_file(toc());
    write_file(elsewhere / "target", "someone else's\n");
    if (!make_link(elsewhere / "target", file("KELO_UPLOAD_TOC.db.new"))) GTEST_SKIP() << "no symbolic links here";
    struct job {
        int result;
    } j = {-1};
    auto work = [](kelo_examine_store* s, void* ctx) {
        static const unsigned char header[] = {0xCC, 0xAA, 0xFF, 0xAA};
        static_cast<job*>(ctx)->result = kelo_is_ok(kelo_repair_replace_toc(s, header, sizeof header));
        return 7;
    };
    int work_result = -1;
    ASSERT_TRUE(kelo_is_ok(kelo_repair_under_lock(work, &j, &work_result)));
    ASSERT_EQ(7, work_result);
    EXPECT_EQ(0, j.result);
    EXPECT_EQ("someone else's\n", read_file(elsewhere / "target"));
    EXPECT_EQ(toc_bytes, read_file(toc()));
    EXPECT_FALSE(fs::is_symlink(toc()));
    EXPECT_EQ(1, kelo_lookup_upload_record_l(W("/a").c_str(), "/ra", nullptr, nullptr, nullptr, nullptr));
}

} // namespace
