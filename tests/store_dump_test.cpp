#include "fault.h"
#include "store_test_util.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class Dump : public Store {};

const std::uint64_t UPLOADED = 128805699090000000ULL; // 2009-03-03 16:05:09 UTC
const std::uint64_t MODIFIED = 129383135999999999ULL; // 2010-12-31 23:59:59.9999999 UTC

TEST_F(Dump, SmallStoreInFileOrderWithDates)
{
    wstr a = local("a.txt"), b = W(U8(local("b")) + "\xC3\xA9");
    ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, 5, 0, 0, a.c_str(), "/r/a"));
    ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, 1, 77, 0, 0, b.c_str(), "/r/b\xE2\x82\xAC"));
    // A second save of the same pair shows once in each section.
    ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, 6, 0, 0, a.c_str(), "/r/a"));
    write_file(dump(), std::string(5000, 'z')); // an earlier dump is replaced
    clear_log();

    EXPECT_EQ(0, kelo_dump_upload_db(12));

    EXPECT_EQ(
        native_text("TOC DUMP:\n"
                    "HASH:|" +
                    pair_key(a, "/r/a") + "|, ofs:4\n" + "HASH:|" + pair_key(b, "/r/b\xE2\x82\xAC") + "|, ofs:132\n" +
                    "DB DUMP:\n"
                    "File: " +
                    U8(a) + " ==> /r/a ofs:4, mod:2010-12-31 23:59, siz:6, uploaded at:2009-3-3 16:5\n" + "File: " +
                    U8(b) + " ==> /r/b\xE2\x82\xAC ofs:132, mod:1601-1-1 0:0, siz:77, uploaded at:2009-3-3 16:5\n"),
        read_file(dump()));
    EXPECT_EQ("", log());
}

TEST_F(Dump, InvalidRecordsAreCountedAndShown)
{
    wstr a = local("a.txt");
    ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, 5, 0, 0, a.c_str(), "/r/a"));
    std::string k = pair_key(a, "/r/a");
    // Damage between and after good records; a short tail ends each section.
    write_file(toc(), MAGIC + zeros(80) + toc_rec(k, 4) + toc_rec(k, 4).replace(76, 4, "JUNK") + "tail");
    std::string good = read_file(db()).substr(4);
    write_file(db(), MAGIC + std::string(128, 'x') + good + zeros(128) + good + "short");
    clear_log();

    EXPECT_EQ(0, kelo_dump_upload_db(0));

    std::string line = " ==> /r/a ofs:";
    std::string rest = ", mod:2010-12-31 23:59, siz:5, uploaded at:2009-3-3 16:5\n";
    EXPECT_EQ(native_text("TOC DUMP:\n"
                          "ERROR: kelo_dump_upload_db: record[0] is invalid!\n"
                          "HASH:|" +
                          k + "|, ofs:4\n" +
                          "ERROR: kelo_dump_upload_db: record[2] is invalid!\n"
                          "DB DUMP:\n"
                          "ERROR: kelo_dump_upload_db: record[0] is invalid!\n"
                          "File: " +
                          U8(a) + line + "132" + rest +
                          "ERROR: kelo_dump_upload_db: record[2] is invalid!\n"
                          "File: " +
                          U8(a) + line + "388" + rest),
              read_file(dump()));
}

TEST_F(Dump, HeadersOnlyGiveTheTwoTitles)
{
    for (const fs::path& p : {db(), toc(), names()}) write_file(p, MAGIC);
    EXPECT_EQ(0, kelo_dump_upload_db(0));
    EXPECT_EQ(native_text("TOC DUMP:\nDB DUMP:\n"), read_file(dump()));
    EXPECT_EQ("", log());
}

// Name positions that find no name record: 0 reads the zero bytes at the
// start of the names file, one far beyond it or a negative one reads nothing.
// Either way both paths print empty.
TEST_F(Dump, NamePositionsThatNameNoRecordPrintEmptyPaths)
{
    const struct {
        const char* what;
        std::string positions; // local_name_ofs then remote_name_ofs
    } cases[] = {
        {"zero", zeros(8)},
        {"far beyond, and negative", le32(0x7FFFFFF0u) + le32(0xFFFFFFFFu)},
    };
    for (const auto& c : cases) {
        reset_store();
        wstr a = local("a.txt");
        ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, 5, 0, 0, a.c_str(), "/r/a")) << c.what;
        std::string d = read_file(db());
        d.replace(4 + 112, 8, c.positions);
        write_file(db(), d);
        EXPECT_EQ(0, kelo_dump_upload_db(0)) << c.what;
        EXPECT_EQ(native_text("TOC DUMP:\nHASH:|" + pair_key(a, "/r/a") +
                              "|, ofs:4\nDB DUMP:\n"
                              "File:  ==>  ofs:4, mod:2010-12-31 23:59, siz:5, uploaded at:2009-3-3 16:5\n"),
                  read_file(dump()))
            << c.what;
    }
}

TEST_F(Dump, DateBeyondTheCalendarPrintsNoDate)
{
    wstr a = local("a.txt");
    ASSERT_EQ(1, kelo_save_upload_record_for(0xFFFFFFFFFFFFFFFFULL, 0x8000000000000000ULL, 5, 0, 0, a.c_str(), "/r"));
    EXPECT_EQ(0, kelo_dump_upload_db(0));
    std::string text = read_file(dump());
    EXPECT_NE(std::string::npos, text.find(native_text(" ofs:4, mod:(no date), siz:5, uploaded at:(no date)\n")))
        << text;
}

TEST_F(Dump, NoStoreFilesGiveNoDumpFile)
{
    EXPECT_EQ(0, kelo_dump_upload_db(0));
    EXPECT_FALSE(fs::exists(dump()));
    // The system's own text follows the colon, on the next line.
    std::string start = native_text("ERROR: kelo_dump_upload_db: Cannot open TOC File\n:");
    std::string l = log();
    EXPECT_EQ(start, l.substr(0, start.size()));
    EXPECT_GT(l.size(), start.size() + 1);
    EXPECT_EQ('\n', l.back());
}

TEST_F(Dump, MissingNamesFileEndsAfterTheDbTitle)
{
    wstr a = local("a.txt");
    ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, 5, 0, 0, a.c_str(), "/r/a"));
    fs::remove(names());
    clear_log();
    EXPECT_EQ(0, kelo_dump_upload_db(0));
    EXPECT_EQ(native_text("TOC DUMP:\nHASH:|" + pair_key(a, "/r/a") + "|, ofs:4\nDB DUMP:\n"), read_file(dump()));
    std::string start = native_text("ERROR: kelo_dump_upload_db: Cannot open Names File\n:");
    EXPECT_EQ(start, log().substr(0, start.size()));
}

struct open_failure_case {
    const kelo_wide* file;
    const char* description;
    bool dump_exists;
    const char* dump_text;
};

TEST_F(Dump, EachFailedOpenEndsTheDumpWithItsReport)
{
    const open_failure_case cases[] = {
        {KELO_W("KELO_UPLOAD_TOC.db"), "kelo_dump_upload_db: Cannot open TOC File\n", false, ""},
        {KELO_W("KELO_UPLOAD_DB.txt"), "kelo_dump_upload_db: Cannot open output file!\n", false, ""},
        {KELO_W("KELO_UPLOAD_DB.db"), "kelo_dump_upload_db: Cannot open DB File\n", true, "TOC DUMP:\n"},
        {KELO_W("KELO_UPLOAD_NAMES.db"), "kelo_dump_upload_db: Cannot open Names File\n", true,
         "TOC DUMP:\nDB DUMP:\n"},
    };
    for (const open_failure_case& c : cases) {
        for (const fs::path& p : {db(), toc(), names()}) write_file(p, MAGIC);
        fs::remove(dump());
        clear_log();
        fault_arm(FAULT_STREAM_OPEN, 1, c.file);
        EXPECT_EQ(0, kelo_dump_upload_db(0)) << c.description;
        fault_reset();
        EXPECT_EQ(native_text(std::string("ERROR: ") + c.description + ":injected fault\n"), log()) << c.description;
        EXPECT_EQ(c.dump_exists, fs::exists(dump())) << c.description;
        EXPECT_EQ(native_text(c.dump_text), read_file(dump())) << c.description;
    }
}

} // namespace
