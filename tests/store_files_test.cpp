/*
 * Drives the store's file opening, its TOC and names scans and its record encoding against files
 * whose bytes are laid down by hand, comparing return values, file contents and log text. Offsets
 * rest on a 4-byte header followed by fixed-size records, 80 bytes each in the TOC. Faults come in
 * two ways: through fault_arm, or by replacing an entry of the global table plat, which is copied
 * back from plat_os before the test goes on. Several tests run once with the scan cache off and
 * once with it on, expect the same answers, and leave it on at their end.
 */
#include "boundary/config.h"
#include "fault.h"
#include "platform/platform.h"
#include "scan_cache_switches.h"
#include "store/store.h"
#include "store_test_util.h"

#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

class StoreFiles : public Store {};

// A read-only open must not create the file, and a missing file has its own return code because it
// is not an error worth a log line.
TEST_F(StoreFiles, MissingFileOpenedReadOnlyIsSilent)
{
    EXPECT_EQ(KELO_FILE_MISSING, kelo_open_upload_db(1));
    EXPECT_EQ(KELO_FILE_MISSING, kelo_open_toc_db(1));
    EXPECT_EQ(KELO_FILE_MISSING, kelo_open_db_file(upload_names_path, 1));
    EXPECT_FALSE(fs::exists(db()) || fs::exists(toc()) || fs::exists(names()));
    EXPECT_EQ("", log());
}

TEST_F(StoreFiles, OpenForWritingCreatesTheHeaderThenAppends)
{
    int fd = kelo_open_toc_db(0);
    ASSERT_GE(fd, 0);
    // Seeking by 0 from the current position reports where the descriptor stands: 4, just past the
    // new header, so the caller can append at once.
    EXPECT_EQ(4, plat.seek(fd, 0, PLAT_SEEK_CUR));
    plat.close(fd);
    EXPECT_EQ(MAGIC, read_file(toc()));
    EXPECT_EQ(native_text("Created " + shown("KELO_UPLOAD_TOC.db") + "\n"), log());

    clear_log();
    // The second open finds a header, so it writes none and logs nothing. The byte written next
    // lands at offset 4, which shows that the descriptor was placed at the end.
    fd = kelo_open_toc_db(0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(1, plat.write(fd, "x", 1));
    plat.close(fd);
    EXPECT_EQ(MAGIC + "x", read_file(toc()));
    EXPECT_EQ("", log());

    fd = kelo_open_toc_db(1);
    ASSERT_GE(fd, 0);
    plat.close(fd);
}

TEST_F(StoreFiles, FailedOpenIsReportedOnce)
{
    // The parent directory does not exist, so even an open that may create the file has to fail.
    wstr path = wide_path(dir / "no-such-dir" / "KELO_UPLOAD_DB.db");
    EXPECT_EQ(KELO_OPEN_FAILED, kelo_open_db_file(path.c_str(), 0));
    EXPECT_EQ(native_text("ERROR: Cannot open " + U8(path) + "\n"), log());
}

TEST_F(StoreFiles, FileWithoutItsWholeHeaderIsGivenUp)
{
    fault_arm(FAULT_WRITE, 1, KELO_W("KELO_UPLOAD_DB.db"), 2);
    EXPECT_EQ(KELO_OPEN_FAILED, kelo_open_upload_db(0));
    EXPECT_EQ(native_text("ERROR: Cannot write header of " + shown("KELO_UPLOAD_DB.db") + "\n"), log());
    // Cut back to nothing, the file gets its header at the next open.
    EXPECT_EQ("", read_file(db()));
    fault_reset();
    clear_log();
    int fd = kelo_open_upload_db(0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(4, plat.seek(fd, 0, PLAT_SEEK_CUR));
    plat.close(fd);
    EXPECT_EQ(MAGIC, read_file(db()));
    EXPECT_EQ(native_text("Created " + shown("KELO_UPLOAD_DB.db") + "\n"), log());
}

// A TOC file and the scan's answer for one key.
struct scan_case {
    const char* what;
    // Tells a missing file from an empty one, since toc_bytes is empty for both.
    bool toc_exists;
    std::string toc_bytes;
    std::string key;
    // The db_ofs stored in the first matching record, or 0 for no match. Zero is free for that
    // because offsets 0 to 3 belong to the header.
    std::int32_t result;
    std::string log;
};

TEST_F(StoreFiles, TocScanOnWholeAndDamagedFiles)
{
    const std::string k1 = text_key("one"), k2 = text_key("two"), k3 = text_key("three");
    std::string bad_id1 = toc_rec(k1, 4);
    // Byte 0 belongs to id1 and byte 79, the last of the record, to id2. Damaging one of them at a
    // time shows that both are checked.
    bad_id1[0] = 'x';
    std::string bad_id2 = toc_rec(k1, 4);
    bad_id2[79] = 'x';
    // Built by hand, 4 + 4 + 64 + 4 + 4 = 80 bytes, with a hash field filled to its last byte. A
    // lookup with 63 of those digits must not match it, and the record draws no CORRUPT line.
    std::string unterminated = MAGIC + "ZZZZ" + std::string(64, '7') + le32(4) + MAGIC;
    // The ofs in a CORRUPT line is the end of the record, not its start: index 0 covers bytes 4 to
    // 83 and is logged as 84, index 1 as 164. A damaged record is stepped over and the scan goes
    // on, while a short tail ends it with its own line, which appears only if the key was not
    // found before it.
    const scan_case cases[] = {
        {"no TOC file", false, "", k1, 0, ""},
        {"header only", true, MAGIC, k1, 0, ""},
        {"empty file", true, "", k1, 0, ""},
        {"found first", true, MAGIC + toc_rec(k1, 4) + toc_rec(k2, 132), k1, 4, ""},
        {"found second", true, MAGIC + toc_rec(k1, 4) + toc_rec(k2, 132), k2, 132, ""},
        {"absent", true, MAGIC + toc_rec(k1, 4) + toc_rec(k2, 132), k3, 0, ""},
        {"short tail, key before it", true, MAGIC + toc_rec(k1, 4) + toc_rec(k2, 132).substr(0, 30), k1, 4, ""},
        {"short tail, key absent", true, MAGIC + toc_rec(k1, 4) + toc_rec(k2, 132).substr(0, 30), k2, 0,
         "ERROR: could not read complete TOC record!!!\n"},
        {"short tail only", true, MAGIC + std::string(79, 'a'), k1, 0,
         "ERROR: could not read complete TOC record!!!\n"},
        {"invalid id1 before a match", true, MAGIC + bad_id1 + toc_rec(k1, 260), k1, 260,
         "ERROR: kelo_offset_for_hash DB Record CORRUPT at index 0, ofs: 84\n"},
        {"invalid id2 is skipped", true, MAGIC + toc_rec(k2, 4) + bad_id2 + toc_rec(k3, 9) + toc_rec(k1, 132), k1, 132,
         "ERROR: kelo_offset_for_hash DB Record CORRUPT at index 1, ofs: 164\n"},
        {"invalid record matches nothing", true, MAGIC + bad_id1, k1, 0,
         "ERROR: kelo_offset_for_hash DB Record CORRUPT at index 0, ofs: 84\n"},
        {"zeroed record", true, MAGIC + zeros(80), k1, 0,
         "ERROR: kelo_offset_for_hash DB Record CORRUPT at index 0, ofs: 84\n"},
        {"duplicate keys give the first", true, MAGIC + toc_rec(k1, 132) + toc_rec(k1, 4), k1, 132, ""},
        {"prefix of a stored key", true, MAGIC + toc_rec(k1, 4), k1.substr(0, 53), 0, ""},
        {"hash field without terminator", true, MAGIC + unterminated, std::string(64, '7').substr(0, 63), 0, ""},
        {"empty key", true, MAGIC + toc_rec("", 4), "", 0,
         "ERROR: kelo_offset_for_hash: NULL hash code, lookup failed\n"},
    };
    for (const scan_case& c : cases) {
        // Clears what the previous case left, so that the case without a TOC file really starts
        // without one.
        fs::remove(toc());
        if (c.toc_exists) write_file(toc(), c.toc_bytes);
        clear_log();
        EXPECT_EQ(c.result, kelo_offset_for_hash(c.key.c_str())) << c.what;
        EXPECT_EQ(native_text(c.log), log()) << c.what;
        // A lookup must not create the TOC file as a side effect.
        EXPECT_EQ(c.toc_exists, fs::exists(toc())) << c.what;
    }
    clear_log();
    // Needs its own call, since c_str() in the table never yields null. Null and the empty key
    // give the same line.
    EXPECT_EQ(0, kelo_offset_for_hash(nullptr));
    EXPECT_EQ(native_text("ERROR: kelo_offset_for_hash: NULL hash code, lookup failed\n"), log());
}

TEST_F(StoreFiles, TocReadErrorEndsTheScan)
{
    write_file(toc(), MAGIC + toc_rec(text_key("one"), 4));
    // The file is whole and holds the key, so the 0 and the error line can only come from the
    // failed read. It is reported like a short tail.
    fault_arm(FAULT_PREAD, 1, KELO_W("KELO_UPLOAD_TOC.db"));
    EXPECT_EQ(0, kelo_offset_for_hash(text_key("one").c_str()));
    EXPECT_EQ(native_text("ERROR: could not read complete TOC record!!!\n"), log());
}

// A TOC file of damaged records and the lines one scan writes about them.
struct cap_case {
    const char* what;
    std::string toc_bytes;
    std::string key;
    std::int32_t result;
    std::string log; // given the TOC file's path as the log shows it
};

// Expected lines for the invalid records from index from up to, but not including, index to. For i
// = 9 the offset is 4 + 80 * 10 = 804.
std::string corrupt_lines(int from, int to)
{
    std::string s;
    for (int i = from; i < to; i++)
        s += "ERROR: kelo_offset_for_hash DB Record CORRUPT at index " + std::to_string(i) +
             ", ofs: " + std::to_string(4 + 80 * (i + 1)) + "\n";
    return s;
}

// The limit of ten counts invalid records, not positions. With six zeroed records, a valid one at
// index 6 and six more, the lines name indexes 0 to 5 and 7 to 10, and the last two are only
// counted. Records after a match are not counted, as the scan has ended.
TEST_F(StoreFiles, TocScanListsTenInvalidRecordsAndCountsTheRest)
{
    const std::string k1 = text_key("one"), k2 = text_key("two");
    const std::string T = shown("KELO_UPLOAD_TOC.db");
    const cap_case cases[] = {
        {"ten, then the key", MAGIC + zeros(80 * 10) + toc_rec(k1, 4), k1, 4, corrupt_lines(0, 10)},
        {"eleven, key absent", MAGIC + zeros(80 * 11), k1, 0,
         corrupt_lines(0, 10) + "ERROR: " + T + ": 1 more invalid records not listed\n"},
        {"a tail of 400 kB of zeros ending short", MAGIC + toc_rec(k2, 4) + zeros(80 * 5000 + 30), k1, 0,
         corrupt_lines(1, 11) + "ERROR: " + T + ": 4990 more invalid records not listed\n" +
             "ERROR: could not read complete TOC record!!!\n"},
        {"the scan stops at the key", MAGIC + zeros(80 * 12) + toc_rec(k1, 132) + zeros(80 * 5), k1, 132,
         corrupt_lines(0, 10) + "ERROR: " + T + ": 2 more invalid records not listed\n"},
        {"valid records between", MAGIC + zeros(80 * 6) + toc_rec(k2, 4) + zeros(80 * 6), k1, 0,
         corrupt_lines(0, 6) + corrupt_lines(7, 11) + "ERROR: " + T + ": 2 more invalid records not listed\n"},
    };
    // The scan cache answers the same, with the same lines, when it reads the
    // file and when it answers from what it read.
    for (const cap_case& c : cases)
        for (int cache : {0, 1, 1}) {
            kelo_scan_cache_switch(cache);
            write_file(toc(), c.toc_bytes);
            clear_log();
            EXPECT_EQ(c.result, kelo_offset_for_hash(c.key.c_str())) << c.what << " cache " << cache;
            EXPECT_EQ(native_text(c.log), log()) << c.what << " cache " << cache;
            clear_log();
            // The file is unchanged since the last lookup, so with the cache on this may be
            // answered from memory. The lines must still be logged again in full.
            EXPECT_EQ(c.result, kelo_offset_for_hash(c.key.c_str())) << c.what << " cache " << cache << " again";
            EXPECT_EQ(native_text(c.log), log()) << c.what << " cache " << cache << " again";
        }
    kelo_scan_cache_switch(1);
}

// Reads past a file's end find zero bytes, up to a budget: a file that grows
// with zeros while it is read, as a device that never ends would.
int read_budget = 0;
// Counts the reads that reached past the end of a file. The scan test expects it to stay 0.
int reads_padded = 0;
std::int64_t endless_read(int fd, void* buf, std::size_t n)
{
    // Calls through plat_os, because plat.read is this very function while the test runs and would
    // recurse without end.
    std::int64_t r = plat_os.read(fd, buf, n);
    // Errors, full reads and reads after the budget is spent pass through unchanged. The sign is
    // tested before the cast, which would turn a negative result into a huge size.
    if (r < 0 || static_cast<std::size_t>(r) == n || read_budget <= 0) return r;
    read_budget--;
    reads_padded++;
    // If 80 bytes are asked for and 30 are there, the other 50 become zeros and the caller is told
    // 80.
    std::memset(static_cast<char*>(buf) + r, 0, n - static_cast<std::size_t>(r));
    return static_cast<std::int64_t>(n);
}

TEST_F(StoreFiles, ScansReadNoFurtherThanTheSizeTheFileHadAtTheirStart)
{
    const std::string k1 = text_key("one"), k2 = text_key("two");
    for (int cache : {0, 1}) {
        kelo_scan_cache_switch(cache);
        // 4 + 80 + 30 = 114 bytes. A scan that read on would get the last 30 bytes filled up to a
        // whole record with a zero id2, and would log it as corrupt instead of reporting an
        // incomplete one.
        write_file(toc(), MAGIC + toc_rec(k1, 4) + toc_rec(k2, 84).substr(0, 30));
        write_file(names(), MAGIC + remote_name_rec("/r"));
        plat.read = endless_read;
        // Bounds the padding, so that a scan which does run past the end still stops and the test
        // fails rather than hangs.
        read_budget = 100;
        reads_padded = 0;
        clear_log();
        EXPECT_EQ(0, kelo_offset_for_hash(k2.c_str())) << "cache " << cache;
        EXPECT_EQ(native_text("ERROR: could not read complete TOC record!!!\n"), log()) << "cache " << cache;
        EXPECT_EQ(4, kelo_offset_for_hash(k1.c_str())) << "cache " << cache;
        // An absent key makes the names scan go through to its end, where an overrun would show.
        EXPECT_EQ(0, name_record_at(k2.c_str())) << "cache " << cache;
        EXPECT_EQ(4, name_record_at(text_key("/r").c_str())) << "cache " << cache;
        EXPECT_EQ(0, reads_padded) << "cache " << cache;
        // The EXPECT checks above do not leave the function on failure, so the real table is
        // restored either way.
        plat = plat_os;
    }
    kelo_scan_cache_switch(1);
}

// Stands in for plat.facts and returns 0 without filling in the struct, which the scans must take
// as a size they do not know.
int no_facts(int, plat_file_facts*)
{
    return 0;
}

// Without the file's size a scan has no end it can trust: it reads nothing.
TEST_F(StoreFiles, ScanWithoutTheFilesSizeReadsNothing)
{
    const std::string k1 = text_key("one");
    write_file(toc(), MAGIC + toc_rec(k1, 4));
    write_file(names(), MAGIC + remote_name_rec("/r"));
    for (int cache : {0, 1}) {
        kelo_scan_cache_switch(cache);
        plat.facts = no_facts;
        clear_log();
        EXPECT_EQ(0, kelo_offset_for_hash(k1.c_str())) << "cache " << cache;
        EXPECT_EQ(native_text("ERROR: could not read complete TOC record!!!\n"), log()) << "cache " << cache;
        clear_log();
        EXPECT_EQ(0, name_record_at(text_key("/r").c_str())) << "cache " << cache;
        // The names scan gives up silently, unlike the TOC scan, which logs its incomplete-record
        // line.
        EXPECT_EQ("", log()) << "cache " << cache;
        plat = plat_os;
        // Once the size can be had again the keys are found at once: the failed scan must not stay
        // in the cache as an empty result.
        EXPECT_EQ(4, kelo_offset_for_hash(k1.c_str())) << "cache " << cache;
        EXPECT_EQ(4, name_record_at(text_key("/r").c_str())) << "cache " << cache;
    }
    kelo_scan_cache_switch(1);
}

TEST_F(StoreFiles, RecordsEncodeAsLittleEndianBytes)
{
    upload_record u = {};
    u.id1 = DB_MAGIC;
    std::memcpy(u.tag, "XXXX", 4);
    std::memcpy(u.hash, "k", 2);
    // Every byte differs from the others, so swapped bytes or exchanged fields show up. The lowest
    // byte, 01, must come first in the file.
    u.upload_time = 0x0807060504030201ULL;
    u.mod_time = 0x1817161514131211ULL;
    u.file_size = 0x2827262524232221ULL;
    u.aux1 = 0x3837363534333231ULL;
    u.aux2 = 0x4847464544434241ULL;
    u.local_name_ofs = 0x54535251;
    // A negative offset must survive as its 32-bit pattern: -2 is stored as 0xFFFFFFFE and decodes
    // to -2 again.
    u.remote_name_ofs = -2;
    std::memcpy(u.end_tag, "YYYY", 4);
    u.id2 = DB_MAGIC;
    unsigned char b[UPLOAD_RECORD_SIZE];
    kelo_encode_upload_record(&u, b);
    EXPECT_EQ(upload_rec("k", u.upload_time, u.mod_time, u.file_size, u.aux1, u.aux2, 0x54535251, 0xFFFFFFFEu),
              std::string(reinterpret_cast<char*>(b), sizeof b));
    upload_record back;
    kelo_decode_upload_record(b, &back);
    EXPECT_EQ(-2, back.remote_name_ofs);
    EXPECT_EQ(u.aux2, back.aux2);
    EXPECT_TRUE(kelo_upload_record_valid(&back));

    toc_record t = {};
    t.id1 = DB_MAGIC;
    std::memcpy(t.tag, "ZZZZ", 4);
    std::memcpy(t.hash, "key", 4);
    t.db_ofs = 0x7FFFFFFF;
    t.id2 = DB_MAGIC;
    unsigned char tb[TOC_RECORD_SIZE];
    kelo_encode_toc_record(&t, tb);
    EXPECT_EQ(toc_rec("key", 0x7FFFFFFF), std::string(reinterpret_cast<char*>(tb), sizeof tb));
    toc_record tback;
    kelo_decode_toc_record(tb, &tback);
    EXPECT_EQ(0x7FFFFFFF, tback.db_ofs);
    // Byte 79 is the last byte of id2. Decoding still goes through, and only the separate validity
    // check turns the record down.
    tb[79] = 0;
    kelo_decode_toc_record(tb, &tback);
    EXPECT_FALSE(kelo_toc_record_valid(&tback));
}

} // namespace
