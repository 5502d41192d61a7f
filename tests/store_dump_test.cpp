#include "fault.h"
#include "maintenance/examine.h"
#include "scratch_fs.h"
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

// The names read for one line are not the next line's: a record whose
// positions name nothing, after one whose names were read, prints empty paths.
TEST_F(Dump, BadNamePositionsAfterGoodOnesPrintEmptyPaths)
{
    wstr a = local("a.txt"), b = local("b.txt");
    ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, 5, 0, 0, a.c_str(), "/r/a"));
    ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, 6, 0, 0, b.c_str(), "/r/b"));
    std::string d = read_file(db());
    d.replace(4 + 128 + 112, 8, le32(0x7FFFFFF0u) + le32(0xFFFFFFFFu));
    write_file(db(), d);
    EXPECT_EQ(0, kelo_dump_upload_db(0));
    EXPECT_EQ(native_text("TOC DUMP:\nHASH:|" + pair_key(a, "/r/a") + "|, ofs:4\nHASH:|" + pair_key(b, "/r/b") +
                          "|, ofs:132\nDB DUMP:\nFile: " + U8(a) +
                          " ==> /r/a ofs:4, mod:2010-12-31 23:59, siz:5, uploaded at:2009-3-3 16:5\n"
                          "File:  ==>  ofs:132, mod:2010-12-31 23:59, siz:6, uploaded at:2009-3-3 16:5\n"),
              read_file(dump()));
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
    int op;
    int nth; // the DB file is opened for the lock first, then for reading
    const kelo_wide* file;
    std::string log; // the system's text is "injected fault"
    kelo_result result;
    bool dump_exists;
    const char* dump_text;
};

TEST_F(Dump, EachFailedOpenEndsTheDumpWithItsReport)
{
    const std::string injected = ":injected fault\n";
    const open_failure_case cases[] = {
        {FAULT_OPEN, 1, KELO_W("KELO_UPLOAD_DB.db"), "ERROR: Cannot open " + shown("KELO_UPLOAD_DB.db") + "\n",
         kelo_fail(KELO_CANNOT_LOCK, KELO_FILE_DB), false, ""},
        {FAULT_OPEN, 1, KELO_W("KELO_UPLOAD_TOC.db"), "ERROR: kelo_dump_upload_db: Cannot open TOC File\n" + injected,
         kelo_fail(KELO_CANNOT_OPEN, KELO_FILE_TOC), false, ""},
        {FAULT_STREAM_OPEN, 1, KELO_W("KELO_UPLOAD_DB.txt"),
         "ERROR: kelo_dump_upload_db: Cannot open output file!\n" + injected,
         kelo_fail(KELO_CANNOT_OPEN, KELO_FILE_DUMP), false, ""},
        {FAULT_OPEN, 2, KELO_W("KELO_UPLOAD_DB.db"), "ERROR: kelo_dump_upload_db: Cannot open DB File\n" + injected,
         kelo_fail(KELO_CANNOT_OPEN, KELO_FILE_DB), true, "TOC DUMP:\n"},
        {FAULT_OPEN, 1, KELO_W("KELO_UPLOAD_NAMES.db"),
         "ERROR: kelo_dump_upload_db: Cannot open Names File\n" + injected,
         kelo_fail(KELO_CANNOT_OPEN, KELO_FILE_NAMES), true, "TOC DUMP:\nDB DUMP:\n"},
    };
    for (const open_failure_case& c : cases) {
        for (const fs::path& p : {db(), toc(), names()}) write_file(p, MAGIC);
        fs::remove(dump());
        clear_log();
        fault_arm(c.op, c.nth, c.file);
        EXPECT_EQ(c.result, kelo_store_dump(nullptr, nullptr, KELO_LOCK_WAIT_MS)) << c.log;
        fault_reset();
        EXPECT_EQ(native_text(c.log), log());
        EXPECT_EQ(c.dump_exists, fs::exists(dump())) << c.log;
        EXPECT_EQ(native_text(c.dump_text), read_file(dump())) << c.log;
        for (const fs::path& p : {db(), toc(), names()}) EXPECT_EQ(MAGIC, read_file(p)) << c.log;
    }
}

void collect(void* ctx, const char* utf8, std::size_t n)
{
    static_cast<std::string*>(ctx)->append(utf8, n);
}

struct read_failure_case {
    const char* what;
    const kelo_wide* file;
    int nth; // the file's first read takes its header, then records in batches
    std::size_t toc_lines, db_lines;
    bool db_title;
    const char* log;
};

// A store file that cannot be read to its end (an I/O error, or a file cut
// short behind the lock's back) leaves the dump incomplete: the dump says
// so instead of passing a part for the whole.
TEST_F(Dump, ReadThatFailsEndsTheDumpAsIncomplete)
{
    wstr a = local("a.txt");
    ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, 5, 0, 0, a.c_str(), "/r/a"));
    const std::string k = pair_key(a, "/r/a"), good = read_file(db()).substr(4);
    // More records than one read takes: 819 TOC records, 512 upload records.
    std::string t = MAGIC, d = MAGIC;
    for (int i = 0; i < 1000; i++) t += toc_rec(k, 4);
    for (int i = 0; i < 600; i++) d += good;
    const std::string toc_line = "HASH:|" + k + "|, ofs:4\n";
    const read_failure_case cases[] = {
        {"the TOC file's first records", KELO_W("KELO_UPLOAD_TOC.db"), 2, 0, 0, false,
         "ERROR: kelo_dump_upload_db: Cannot read TOC File\n"},
        {"the TOC file's later records", KELO_W("KELO_UPLOAD_TOC.db"), 3, 819, 0, false,
         "ERROR: kelo_dump_upload_db: Cannot read TOC File\n"},
        {"the DB file's first records", KELO_W("KELO_UPLOAD_DB.db"), 2, 1000, 0, true,
         "ERROR: kelo_dump_upload_db: Cannot read DB File\n"},
        {"the DB file's later records", KELO_W("KELO_UPLOAD_DB.db"), 3, 1000, 512, true,
         "ERROR: kelo_dump_upload_db: Cannot read DB File\n"},
    };
    for (const read_failure_case& c : cases) {
        write_file(toc(), t);
        write_file(db(), d);
        fs::remove(dump());
        clear_log();
        fault_arm(FAULT_READ, c.nth, c.file);
        std::string text;
        // The result names the file that could not be read.
        EXPECT_EQ(kelo_fail(KELO_CANNOT_READ, c.db_title ? KELO_FILE_DB : KELO_FILE_TOC),
                  kelo_store_dump(collect, &text, KELO_LOCK_WAIT_MS))
            << c.what;
        fault_reset();
        EXPECT_EQ(native_text(c.log), log()) << c.what;
        std::string expected = "TOC DUMP:\n";
        for (std::size_t i = 0; i < c.toc_lines; i++) expected += toc_line;
        if (c.db_title) expected += "DB DUMP:\n";
        for (std::size_t i = 0; i < c.db_lines; i++)
            expected += "File: " + U8(a) + " ==> /r/a ofs:" + std::to_string(4 + 128 * i) +
                        ", mod:2010-12-31 23:59, siz:5, uploaded at:2009-3-3 16:5\n";
        // Whole texts of a thousand lines: compared without printing them.
        EXPECT_TRUE(expected == text) << c.what << ": " << text.size() << " bytes, not " << expected.size();
        EXPECT_TRUE(native_text(expected) == read_file(dump())) << c.what;
    }
}

TEST_F(Dump, TheCallerGetsTheTextAsWritten)
{
    wstr a = local("a.txt");
    ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, 5, 0, 0, a.c_str(), "/r/a"));
    clear_log();
    std::string text;
    EXPECT_EQ(kelo_ok(), kelo_store_dump(collect, &text, KELO_LOCK_WAIT_MS));
    EXPECT_EQ("TOC DUMP:\nHASH:|" + pair_key(a, "/r/a") + "|, ofs:4\nDB DUMP:\nFile: " + U8(a) +
                  " ==> /r/a ofs:4, mod:2010-12-31 23:59, siz:5, uploaded at:2009-3-3 16:5\n",
              text);
    EXPECT_EQ(native_text(text), read_file(dump()));
    EXPECT_EQ("", log());
    // The store is as the save left it: the lock's descriptor wrote nothing.
    EXPECT_EQ(4u + 128u, read_file(db()).size());
}

// The lock needs the DB file open for writing, but the dump writes nothing to
// it: an empty DB file, whose header a save would write, stays empty.
TEST_F(Dump, TheLockChangesNoStoreFile)
{
    write_file(db(), "");
    write_file(toc(), MAGIC);
    write_file(names(), MAGIC);
    EXPECT_EQ(kelo_ok(), kelo_store_dump(nullptr, nullptr, KELO_LOCK_WAIT_MS));
    EXPECT_EQ(native_text("TOC DUMP:\nDB DUMP:\n"), read_file(dump()));
    EXPECT_EQ("", read_file(db()));
    EXPECT_EQ("", log());
}

// A dump file on a full disk: a device like /dev/full takes every write into
// the stream's buffer and fails it when the buffer goes to the disk, at the
// latest when the file is closed.
TEST_F(Dump, WritesThatFailAreReportedOnce)
{
    const struct {
        const char* what;
        int pairs;
    } cases[] = {
        {"a dump that fits the stream's buffer fails when closed", 1},
        {"a longer one fails while it is written", 60},
    };
    for (const auto& c : cases) {
        reset_store();
        for (int i = 0; i < c.pairs; i++)
            ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, 5, 0, 0, local("a.txt").c_str(),
                                                     ("/r/" + std::to_string(i)).c_str()));
        clear_log();
        std::string why;
        if (!make_full_device(dump(), &why)) GTEST_SKIP() << why;
        std::string text;
        EXPECT_EQ(kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_DUMP), kelo_store_dump(collect, &text, KELO_LOCK_WAIT_MS))
            << c.what;
        EXPECT_EQ("ERROR: kelo_dump_upload_db: Cannot write output file!\n", log()) << c.what;
        EXPECT_EQ(0u, text.find("TOC DUMP:\n")) << c.what;
        if (c.pairs > 1) {
            EXPECT_EQ(std::string::npos, text.find("/r/59 ofs:")) << c.what << ": text after the failure";
        }
        EXPECT_EQ(0, kelo_dump_upload_db(0));
    }
}

// A store file that never ends (a character device) is read only as far as
// its size when opened, which is 0: the dump ends.
TEST_F(Dump, AFileWithoutEndIsReadOnlyToItsSize)
{
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/zero";
#else
    ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, 5, 0, 0, local("a.txt").c_str(), "/r/a"));
    for (const fs::path& p : {toc(), names()}) {
        fs::remove(p);
        fs::create_symlink("/dev/zero", p);
    }
    kelo_store_dump(nullptr, nullptr, KELO_LOCK_WAIT_MS);
    // Refused at open or read as empty: either way the dump has an end.
    EXPECT_LT(read_file(dump()).size(), 200u) << read_file(dump());
#endif
}

} // namespace
