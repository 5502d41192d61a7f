// Store files and the dump that are hard links. A link planted in the
// configuration directory to a file elsewhere must not make a call write
// there: a store file with more than one name whose first bytes are not the
// store's header is refused as a symbolic link is, and the dump with more
// than one name is never emptied. A store linked into a snapshot (cp -al)
// starts with its header and keeps working.
#include "log/log.h"
#include "store_test_util.h"

#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

class StoreHardLinks : public Store {
  protected:
    void SetUp() override
    {
        Store::SetUp();
        elsewhere = dir / "elsewhere";
        fs::create_directory(elsewhere);
    }
    // Makes link a second name of target; false where the system refuses.
    static bool make_link(const fs::path& target, const fs::path& link)
    {
        std::error_code ec;
        fs::create_hard_link(target, link, ec);
        return !ec;
    }
    fs::path elsewhere; // a folder that is no part of the store
};

// Each store file replaced by a second name of a file elsewhere that does
// not start with the header (text, two bytes, nothing): a save, a lookup and
// a dump leave that file as it was.
TEST_F(StoreHardLinks, StoreFileLinkedToAFileElsewhereIsRefusedAndThatFileKept)
{
    const struct {
        const char* file;
        const char* save_after; // the save's lines after its "Cannot open"
        bool lookup_fails;      // without its names file the record is still found
    } files[] = {
        {"KELO_UPLOAD_DB.db", "Bad upload_db_fd!\n", true},
        {"KELO_UPLOAD_TOC.db", "", true},
        {"KELO_UPLOAD_NAMES.db", "", false},
    };
    const std::string contents[] = {"export PATH=/usr/bin:/bin\n", std::string("\xCC\xAA", 2), ""};
    for (const auto& c : files)
        for (const std::string& foreign : contents) {
            const std::string what = std::string(c.file) + " holding " + std::to_string(foreign.size()) + " bytes";
            reset_store();
            fs::remove_all(elsewhere / c.file);
            ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W("/a").c_str(), "/ra"));
            write_file(elsewhere / c.file, foreign);
            fs::remove(file(c.file));
            if (!make_link(elsewhere / c.file, file(c.file))) GTEST_SKIP() << "no hard links here";
            const files_bytes before = store_bytes();
            clear_log();

            EXPECT_EQ(0, kelo_save_upload_record_for(1, 2, 3, 6, 7, W("/b").c_str(), "/rb")) << what;
            const std::string refused = "ERROR: Cannot open " + shown(c.file) + "\n";
            EXPECT_EQ(native_text(refused + c.save_after), log()) << what;
            clear_log();
            const int found = kelo_lookup_upload_record_l(W("/a").c_str(), "/ra", nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(c.lookup_fails ? 0 : 1, found) << what;
            if (c.lookup_fails) { EXPECT_EQ(0u, log().find(native_text(refused))) << what; }
            kelo_dump_upload_db(0);

            EXPECT_EQ(foreign, read_file(elsewhere / c.file)) << what;
            expect_unchanged(before, what);
        }
}

// Every store file with a second name in a snapshot folder, as cp -al
// leaves them: saves, lookups and the dump go on as before, with no line
// but their own.
TEST_F(StoreHardLinks, StoreLinkedIntoASnapshotKeepsWorking)
{
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W("/a").c_str(), "/ra"));
    for (const char* n : {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db"})
        if (!make_link(file(n), elsewhere / n)) GTEST_SKIP() << "no hard links here";
    clear_log();
    EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 6, 7, W("/b").c_str(), "/rb"));
    EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 8, 7, W("/a").c_str(), "/ra"));
    std::uint64_t aux = 0;
    EXPECT_EQ(1, kelo_lookup_upload_record_l(W("/b").c_str(), "/rb", nullptr, &aux, nullptr, nullptr));
    EXPECT_EQ(6u, aux);
    EXPECT_EQ(1, kelo_lookup_upload_record_l(W("/a").c_str(), "/ra", nullptr, &aux, nullptr, nullptr));
    EXPECT_EQ(8u, aux);
    EXPECT_EQ(0, kelo_dump_upload_db(0));
    EXPECT_EQ(std::string::npos, log().find("ERROR: Cannot")) << log();
    EXPECT_EQ(2u, read_file(db()).size() / 128);
}

// The dump empties and rewrites its file: never one with another name.
TEST_F(StoreHardLinks, DumpIsNotWrittenThroughAHardLink)
{
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W("/a").c_str(), "/ra"));
    write_file(elsewhere / "precious.txt", "not a dump\n");
    if (!make_link(elsewhere / "precious.txt", dump())) GTEST_SKIP() << "no hard links here";
    clear_log();
    EXPECT_EQ(0, kelo_dump_upload_db(0));
    EXPECT_EQ("not a dump\n", read_file(elsewhere / "precious.txt"));
    EXPECT_EQ(0u, log().find(native_text("ERROR: kelo_dump_upload_db: Cannot open output file!\n:"))) << log();
#ifndef _WIN32
    EXPECT_EQ("ERROR: kelo_dump_upload_db: Cannot open output file!\n:Too many links\n", log());
#endif
    // Its one name again: the dump is written.
    fs::remove(elsewhere / "precious.txt");
    EXPECT_EQ(0, kelo_dump_upload_db(0));
    EXPECT_EQ(0u, read_file(dump()).find(native_text("TOC DUMP:\n")));
}

// The log may be a second name of a file of this process's user: its lines
// go there, the client's too.
TEST_F(StoreHardLinks, LogMayBeASecondNameOfThisUsersFile)
{
    write_file(elsewhere / "all.log", "earlier\n");
    if (!make_link(elsewhere / "all.log", file("KELO_UPLOAD_DB.log"))) GTEST_SKIP() << "no hard links here";
    EXPECT_EQ(1, kelo_write_db_logstring(KELO_W("client line")));
    EXPECT_EQ(1, kelo_write_db_log(0, KELO_W("ERROR: a line\n")));
    EXPECT_EQ("earlier\n" + native_text("client line\nERROR: a line\n"), read_file(elsewhere / "all.log"));
}

} // namespace
