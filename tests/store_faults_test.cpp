// The store under failing writes, opens and queries, made to fail for real
// through the fault-injecting platform layer.
#include "fault.h"
#include "scan_cache_switches.h"
#include "store/store.h"
#include "store_test_util.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class Faults : public OnePair {
  protected:
    void SetUp() override
    {
        OnePair::SetUp();
        L = U8(l);
    }
    std::string rec(std::uint64_t aux1, std::uint32_t local_ofs, std::uint32_t remote_ofs) const
    {
        return upload_rec(k, 1, 2, 3, aux1, 5, local_ofs, remote_ofs);
    }
    std::string created() const { return "Created " + shown("KELO_UPLOAD_DB.db") + "\n"; }
    std::string L;
};

struct toc_fault_case {
    const char* what;
    int op;
    int nth;
    std::int64_t short_after;
    bool toc_exists;
    std::string log_tail; // after the DB file's creation
    bool names_written;
};

TEST_F(Faults, NewKeyWithoutItsTocRecordFailsTheSave)
{
    // A new upload record without its TOC record could never be found: the
    // save writes none, or cuts it off again.
    const std::string saved = "Created " + shown("KELO_UPLOAD_TOC.db") + "\n" + "Created " +
                              shown("KELO_UPLOAD_NAMES.db") + "\n" + "LOCAL NAME SAVED |" + L + "| at pos 4\n" +
                              "REMOTE NAME SAVED |/r| at pos 8276\n" + "Saved Upload Record for " + L +
                              "-/r hash:" + k + ", ofs:4\n" + "Saved TOC Record for " + L + "-/r hash:" + k +
                              ", ofs:4\n" + "ERROR: Writing Upload Record into DB file failed, ofs:4\n";
    const toc_fault_case cases[] = {
        // The scan's read-only open comes first and finds no file.
        {"TOC cannot be opened", FAULT_OPEN, 2, -1, false, "ERROR: Cannot open " + shown("KELO_UPLOAD_TOC.db") + "\n",
         false},
        {"TOC write fails", FAULT_PWRITE, 1, 0, true, saved, true},
        {"TOC write is short", FAULT_PWRITE, 1, 30, true, saved, true},
    };
    for (const toc_fault_case& c : cases) {
        for (const fs::path& p : {db(), toc(), names()}) fs::remove(p);
        clear_log();
        fault_arm(c.op, c.nth, KELO_W("KELO_UPLOAD_TOC.db"), c.short_after);
        EXPECT_EQ(0, save(10)) << c.what;
        fault_reset();

        EXPECT_EQ(native_text(created() + c.log_tail), log()) << c.what;
        EXPECT_EQ(MAGIC, read_file(db())) << c.what;
        EXPECT_EQ(c.toc_exists, fs::exists(toc())) << c.what;
        EXPECT_EQ(c.toc_exists ? MAGIC : "", read_file(toc())) << c.what;
        EXPECT_EQ(c.names_written ? MAGIC + local_name_rec(l) + remote_name_rec("/r") : "", read_file(names()))
            << c.what;
        EXPECT_EQ(0u, looked_up_aux1()) << c.what;

        // The next save appends again, and this time the pair is found.
        EXPECT_EQ(1, save(11)) << c.what;
        EXPECT_EQ(MAGIC + rec(11, 4, 8276), read_file(db())) << c.what;
        EXPECT_EQ(MAGIC + toc_rec(k, 4), read_file(toc())) << c.what;
        EXPECT_EQ(MAGIC + local_name_rec(l) + remote_name_rec("/r"), read_file(names())) << c.what;
        EXPECT_EQ(11u, looked_up_aux1()) << c.what;
    }
}

struct append_fault_case {
    const char* what;
    const kelo_wide* file;
    int nth; // the header is each new file's first write
    std::int64_t short_after;
    int result;
    std::string db, toc, names;                   // after the failed save
    std::string later_db, later_toc, later_names; // after the next save
    std::string log_line;                         // the failure's own line
};

TEST_F(Faults, ShortAppendIsCutBackToWhereItsRecordBegan)
{
    const std::string LN = local_name_rec(l), RN = remote_name_rec("/r");
    const append_fault_case cases[] = {
        {"upload record", KELO_W("KELO_UPLOAD_DB.db"), 1, 50, 0, MAGIC, MAGIC, MAGIC + LN + RN,
         MAGIC + rec(11, 4, 8276), MAGIC + toc_rec(k, 4), MAGIC + LN + RN,
         "ERROR: Writing Upload Record into DB file failed, ofs:4\n"},
        {"upload record, nothing written", KELO_W("KELO_UPLOAD_DB.db"), 1, 0, 0, MAGIC, MAGIC, MAGIC + LN + RN,
         MAGIC + rec(11, 4, 8276), MAGIC + toc_rec(k, 4), MAGIC + LN + RN,
         "ERROR: Writing Upload Record into DB file failed, ofs:4\n"},
        // A name record that cannot be written fails the save before its
        // upload and TOC records, so that the retry stores the paths.
        {"local name record", KELO_W("KELO_UPLOAD_NAMES.db"), 1, 100, 0, MAGIC, MAGIC, MAGIC, MAGIC + rec(11, 4, 8276),
         MAGIC + toc_rec(k, 4), MAGIC + LN + RN, "ERROR: Writing name record " + L + " at pos 4 failed!\n"},
        {"local name record, nothing written", KELO_W("KELO_UPLOAD_NAMES.db"), 1, 0, 0, MAGIC, MAGIC, MAGIC,
         MAGIC + rec(11, 4, 8276), MAGIC + toc_rec(k, 4), MAGIC + LN + RN,
         "ERROR: Writing name record " + L + " at pos 4 failed!\n"},
        {"remote name record", KELO_W("KELO_UPLOAD_NAMES.db"), 2, 8271, 0, MAGIC, MAGIC, MAGIC + LN,
         MAGIC + rec(11, 4, 8276), MAGIC + toc_rec(k, 4), MAGIC + LN + RN,
         "ERROR: Writing name record /r at pos 8276 failed!\n"},
    };
    for (const append_fault_case& c : cases) {
        for (const fs::path& p : {db(), toc(), names()}) fs::remove(p);
        clear_log();
        // Records are written where they go; the header's write is not one.
        fault_arm(FAULT_PWRITE, c.nth, c.file, c.short_after);
        EXPECT_EQ(c.result, save(10)) << c.what;
        fault_reset();
        EXPECT_EQ(c.db, read_file(db())) << c.what;
        EXPECT_EQ(c.toc, read_file(toc())) << c.what;
        EXPECT_EQ(c.names, read_file(names())) << c.what;
        EXPECT_NE(std::string::npos, log().find(native_text(c.log_line))) << c.what << "\n" << log();
        EXPECT_EQ(c.result ? 10u : 0u, looked_up_aux1()) << c.what;

        EXPECT_EQ(1, save(11)) << c.what;
        EXPECT_EQ(c.later_db, read_file(db())) << c.what;
        EXPECT_EQ(c.later_toc, read_file(toc())) << c.what;
        EXPECT_EQ(c.later_names, read_file(names())) << c.what;
        EXPECT_EQ(11u, looked_up_aux1()) << c.what;
    }
}

TEST_F(Faults, ShortOverwriteInPlaceIsLeftAsItIs)
{
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 10, 5, l.c_str(), "/r"));
    clear_log();
    fault_arm(FAULT_PWRITE, 1, KELO_W("KELO_UPLOAD_DB.db"), 90);
    EXPECT_EQ(0, kelo_save_upload_record_for(6, 7, 8, 9, 10, l.c_str(), "/r"));
    fault_reset();
    std::string fresh = upload_rec(k, 6, 7, 8, 9, 10, 4, 8276), old = rec(10, 4, 8276);
    EXPECT_EQ(MAGIC + fresh.substr(0, 90) + old.substr(90), read_file(db()));
    EXPECT_EQ(native_text("Saved Upload Record for " + L + "-/r hash:" + k + ", ofs:4\n" +
                          "ERROR: Writing Upload Record into DB file failed, ofs:4\n"),
              log());
    EXPECT_EQ(MAGIC + toc_rec(k, 4), read_file(toc()));
    EXPECT_EQ(1, kelo_save_upload_record_for(6, 7, 8, 9, 10, l.c_str(), "/r"));
    EXPECT_EQ(MAGIC + fresh, read_file(db()));
}

TEST_F(Faults, FailedCutBackIsReported)
{
    fault_arm(FAULT_PWRITE, 1, KELO_W("KELO_UPLOAD_TOC.db"), 30);
    fault_arm(FAULT_TRUNCATE, 1, KELO_W("KELO_UPLOAD_TOC.db"));
    EXPECT_EQ(0, save(10));
    fault_reset();
    EXPECT_EQ(MAGIC + toc_rec(k, 4).substr(0, 30), read_file(toc()));
    EXPECT_NE(std::string::npos, log().find(native_text("ERROR: Cannot cut " + shown("KELO_UPLOAD_TOC.db") +
                                                        " back to ofs 4 after a short write\n")))
        << log();
}

struct close_fault_case {
    const char* what;
    int store; // what the store holds before the save
    const kelo_wide* file;
    int nth; // closes of the file's read-only descriptors count too
    int result;
    std::string log;
    std::string db, toc, names;                   // after the save
    std::string later_db, later_toc, later_names; // after the next save
};

enum { EMPTY_STORE, PAIR_SAVED, PAIR_STALE };

TEST_F(Faults, FailedCloseOfAWrittenFileFailsTheSave)
{
    const std::string LN = local_name_rec(l), RN = remote_name_rec("/r");
    const kelo_wide* const DB = KELO_W("KELO_UPLOAD_DB.db");
    const kelo_wide* const TOC = KELO_W("KELO_UPLOAD_TOC.db");
    const kelo_wide* const NAMES = KELO_W("KELO_UPLOAD_NAMES.db");
    const std::string cannot_db = "ERROR: Cannot close " + shown("KELO_UPLOAD_DB.db") + "\n";
    const std::string cannot_toc = "ERROR: Cannot close " + shown("KELO_UPLOAD_TOC.db") + "\n";
    const std::string cannot_names = "ERROR: Cannot close " + shown("KELO_UPLOAD_NAMES.db") + "\n";
    const std::string created_all =
        created() + "Created " + shown("KELO_UPLOAD_TOC.db") + "\n" + "Created " + shown("KELO_UPLOAD_NAMES.db") + "\n";
    const std::string local_saved = "LOCAL NAME SAVED |" + L + "| at pos 4\n";
    const std::string remote_saved = "REMOTE NAME SAVED |/r| at pos 8276\n";
    const std::string saved_at_4 = "Saved Upload Record for " + L + "-/r hash:" + k + ", ofs:4\n";
    const std::string toc_at_4 = "Saved TOC Record for " + L + "-/r hash:" + k + ", ofs:4\n";
    const std::string new_pair = created_all + local_saved + remote_saved + saved_at_4 + toc_at_4;
    const std::string stale = "ERROR: TOC Record at ofs 4 names no upload record of hash:" + k + " at ofs 132\n" +
                              "Saved Upload Record for " + L + "-/r hash:" + k + ", ofs:132\n" + toc_at_4;
    // The failed save's records stay as written; the next one, without
    // faults, rewrites its record in place.
    const std::string one = MAGIC + rec(11, 4, 8276), later_one = MAGIC + rec(12, 4, 8276);
    const std::string two = MAGIC + rec(10, 4, 8276) + rec(11, 4, 8276);
    const std::string later_two = MAGIC + rec(10, 4, 8276) + rec(12, 4, 8276);
    const std::string toc_4 = MAGIC + toc_rec(k, 4), toc_132 = MAGIC + toc_rec(k, 132);
    const std::string both = MAGIC + LN + RN;
    const close_fault_case cases[] = {
        {"known pair, DB", PAIR_SAVED, DB, 1, 0, saved_at_4 + cannot_db, one, toc_4, both, later_one, toc_4, both},
        {"new pair, DB", EMPTY_STORE, DB, 1, 0, new_pair + cannot_db, one, toc_4, both, later_one, toc_4, both},
        {"new pair, TOC", EMPTY_STORE, TOC, 1, 0, new_pair + cannot_toc, one, toc_4, both, later_one, toc_4, both},
        // Both name records are appended through one descriptor, after the
        // names lookup's own is closed: a failed close fails the save before
        // its upload record.
        {"new pair, names", EMPTY_STORE, NAMES, 2, 0, created_all + local_saved + remote_saved + cannot_names, MAGIC,
         MAGIC, both, later_one, toc_4, both},
        {"stale TOC record, DB", PAIR_STALE, DB, 1, 0, stale + cannot_db, two, toc_132, both, later_two, toc_132, both},
        // The read ahead of the exclusive lock closes the TOC file first;
        // the re-pointing then writes through the scan's own descriptor.
        {"stale TOC record, TOC", PAIR_STALE, TOC, 2, 0, stale + cannot_toc, two, toc_132, both, later_two, toc_132,
         both},
        // Read only, nothing to lose.
        {"known pair, names read", PAIR_SAVED, NAMES, 1, 1, saved_at_4, one, toc_4, both, later_one, toc_4, both},
        {"known pair, TOC read", PAIR_SAVED, TOC, 1, 1, saved_at_4, one, toc_4, both, later_one, toc_4, both},
        {"new pair, names read", EMPTY_STORE, NAMES, 1, 1, new_pair, one, toc_4, both, later_one, toc_4, both},
        {"stale TOC record, TOC read", PAIR_STALE, TOC, 1, 1, stale, two, toc_132, both, later_two, toc_132, both},
    };
    for (const close_fault_case& c : cases) {
        reset_store();
        if (c.store != EMPTY_STORE) { ASSERT_EQ(1, save(10)) << c.what; }
        if (c.store == PAIR_STALE) {
            // The key's TOC record names the DB file's end.
            std::string t = read_file(toc());
            t.replace(4 + 72, 4, le32(132));
            write_file(toc(), t);
        }
        clear_log();
        fault_arm(FAULT_CLOSE, c.nth, c.file);
        EXPECT_EQ(c.result, save(11)) << c.what;
        fault_reset();
        EXPECT_EQ(native_text(c.log), log()) << c.what;
        EXPECT_EQ(c.db, read_file(db())) << c.what;
        EXPECT_EQ(c.toc, read_file(toc())) << c.what;
        EXPECT_EQ(c.names, read_file(names())) << c.what;

        EXPECT_EQ(1, save(12)) << c.what;
        EXPECT_EQ(c.later_db, read_file(db())) << c.what;
        EXPECT_EQ(c.later_toc, read_file(toc())) << c.what;
        EXPECT_EQ(c.later_names, read_file(names())) << c.what;
        EXPECT_EQ(12u, looked_up_aux1()) << c.what;
    }
}

struct seek_fault_case {
    const char* what;
    bool known;
    int nth; // the save's own seek to the end comes after the opener's
    std::string line;
};

TEST_F(Faults, FailedDbSeekEndsTheSave)
{
    const seek_fault_case cases[] = {
        // The open leaves the DB file where it is: the first seek is the one
        // to the end under the lock.
        {"new key", false, 1, "ERROR: DB lseek to SEEK_END failed, hash:|" + k + "|\n"},
        // A known key whose record the read finds cut off: the seek to the
        // end tells a file that ends before the record from a failed read.
        {"known key, record cut off", true, 1, "ERROR: DB lseek to SEEK_END failed, hash:|" + k + "|\n"},
    };
    for (const seek_fault_case& c : cases) {
        for (const fs::path& p : {db(), toc(), names()}) fs::remove(p);
        if (c.known) { ASSERT_EQ(1, save(10)); }
        write_file(db(), MAGIC);
        const files_bytes before = store_bytes();
        clear_log();
        fault_arm(FAULT_SEEK, c.nth, KELO_W("KELO_UPLOAD_DB.db"));
        EXPECT_EQ(0, save(11)) << c.what;
        fault_reset();
        EXPECT_EQ(native_text(c.line), log()) << c.what;
        expect_unchanged(before, c.what);
    }
}

TEST_F(Faults, KnownKeyIsSavedInPlaceWithoutASeek)
{
    ASSERT_EQ(1, save(10));
    clear_log();
    fault_arm(FAULT_SEEK, 1, KELO_W("KELO_UPLOAD_DB.db"));
    EXPECT_EQ(1, save(11));
    fault_reset();
    EXPECT_EQ(native_text("Saved Upload Record for " + L + "-/r hash:" + k + ", ofs:4\n"), log());
    EXPECT_EQ(MAGIC + rec(11, 4, 8276), read_file(db()));
}

TEST_F(Faults, NewPairSaveReadsATocFileItCannotOpenForWriting)
{
    // The scan cache knows the file (from the second save) and not the key:
    // the scan opens the TOC file for writing first, and reads it as before
    // when it may not.
    ASSERT_EQ(1, save(9));
    ASSERT_EQ(1, save(10));
    const wstr b = local("b.txt");
    clear_log();
    fault_arm(FAULT_OPEN, 1, KELO_W("KELO_UPLOAD_TOC.db"));
    EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, b.c_str(), "/b"));
    fault_reset();
    EXPECT_EQ(std::string::npos, log().find("ERROR")) << log();
    std::uint64_t aux = 0;
    EXPECT_EQ(1, kelo_lookup_upload_record_l(b.c_str(), "/b", nullptr, &aux, nullptr, nullptr));
    EXPECT_EQ(4u, aux);
    EXPECT_EQ(10u, looked_up_aux1());
}

struct read_fault_case {
    const char* what;
    bool lookup; // else a second save of the pair
    const kelo_wide* file;
    int nth;
    std::int64_t short_after;
    int result;
    std::string log;
};

TEST_F(Faults, FailedOrShortPositionedReadsEndAsAScanWould)
{
    const std::string found = "RECORD FOUND " + L + " ==> /r, hash:|" + k + "| at ofs 4\n";
    const std::string corrupt = "ERROR: DB Record CORRUPT, hash " + k + " has invalid record, id1 missing\n";
    const std::string saved = "Saved Upload Record for " + L + "-/r hash:" + k + ", ofs:4\n";
    const read_fault_case cases[] = {
        {"upload record read fails", true, KELO_W("KELO_UPLOAD_DB.db"), 1, -1, 0, corrupt},
        {"upload record read is short", true, KELO_W("KELO_UPLOAD_DB.db"), 1, 100, 0, corrupt},
        {"TOC record read fails", true, KELO_W("KELO_UPLOAD_TOC.db"), 1, -1, 0,
         "ERROR: could not read complete TOC record!!!\nNO RECORD FOR " + L + " ==> /r, hash:" + k + "\n"},
        // The pair check has nothing to compare; the names lookup reads again.
        {"name record head read fails", false, KELO_W("KELO_UPLOAD_NAMES.db"), 1, -1, 1, saved},
        {"name record id2 read fails", false, KELO_W("KELO_UPLOAD_NAMES.db"), 2, -1, 1, saved},
        {"name record head read is short", true, KELO_W("KELO_UPLOAD_NAMES.db"), 1, 10, 1,
         found + "ERROR: kelo_get_local_file_info could not open " + L + "\n"},
    };
    for (const read_fault_case& c : cases) {
        reset_store();
        ASSERT_EQ(1, save(10)) << c.what;
        const files_bytes before = store_bytes();
        clear_log();
        fault_arm(FAULT_PREAD, c.nth, c.file, c.short_after);
        std::uint64_t aux = 7;
        int r = c.lookup ? kelo_lookup_upload_record_l(l.c_str(), "/r", nullptr, &aux, nullptr, nullptr)
                         : kelo_save_upload_record_for(1, 2, 3, 10, 5, l.c_str(), "/r");
        fault_reset();
        EXPECT_EQ(c.result, r) << c.what;
        if (c.lookup) { EXPECT_EQ(c.result ? 10u : 7u, aux) << c.what; }
        EXPECT_EQ(native_text(c.log), log()) << c.what;
        expect_unchanged(before, c.what);
    }
}

struct unread_toc_case {
    const char* what;
    int op;
    int nth;
    bool cache_on;
    std::string line;
};

TEST_F(Faults, KnownKeyWhoseTocCannotBeReadIsNotRegisteredAgain)
{
    // A save that could not read the TOC file does not know the key is new:
    // a second TOC record for it would never be found, the first one still
    // naming the old values.
    const std::string cannot_open = "ERROR: Cannot open " + shown("KELO_UPLOAD_TOC.db") + "\n";
    const std::string cut_short = "ERROR: could not read complete TOC record!!!\n";
    const unread_toc_case cases[] = {
        // The save's read ahead of its exclusive lock opens (and with the
        // cache reads) the TOC file first; what fails there is left to the
        // exclusive part, which meets it again.
        {"TOC cannot be opened", FAULT_OPEN, 2, true, cannot_open},
        {"TOC cannot be opened, no cache", FAULT_OPEN, 2, false, cannot_open},
        {"the key's TOC record cannot be read again", FAULT_PREAD, 2, true, cut_short},
        {"the scan's read fails", FAULT_PREAD, 1, false, cut_short},
        {"the TOC file's size cannot be had", FAULT_FACTS, 1, false, cut_short},
    };
    for (const unread_toc_case& c : cases) {
        reset_store();
        kelo_scan_cache_switch(c.cache_on ? 1 : 0);
        ASSERT_EQ(1, save(10)) << c.what;
        const files_bytes before = store_bytes();
        clear_log();
        fault_arm(c.op, c.nth, KELO_W("KELO_UPLOAD_TOC.db"));
        EXPECT_EQ(0, save(11)) << c.what;
        fault_reset();
        EXPECT_EQ(native_text(c.line), log()) << c.what;
        expect_unchanged(before, c.what);
        EXPECT_EQ(10u, looked_up_aux1()) << c.what;
        // Readable again, the TOC file leads the next save to the record.
        EXPECT_EQ(1, save(12)) << c.what;
        EXPECT_EQ(MAGIC + rec(12, 4, 8276), read_file(db())) << c.what;
        EXPECT_EQ(before.toc, read_file(toc())) << c.what;
        EXPECT_EQ(12u, looked_up_aux1()) << c.what;
    }
    kelo_scan_cache_switch(1);
}

TEST_F(Faults, DbThatCannotBeOpenedEndsTheSave)
{
    fault_arm(FAULT_OPEN, 1, KELO_W("KELO_UPLOAD_DB.db"));
    EXPECT_EQ(0, save(10));
    EXPECT_EQ(native_text("ERROR: Cannot open " + shown("KELO_UPLOAD_DB.db") + "\nBad upload_db_fd!\n"), log());
    EXPECT_FALSE(fs::exists(toc()) || fs::exists(names()));
}

struct local_info_case {
    const char* what;
    int op;
    int result;
    bool time_delivered, size_delivered;
    const char* line;
};

TEST_F(Faults, LocalFileFactsThatCannotBeRead)
{
    wstr a = make_local("a.txt", "hello");
    const std::string A = U8(a);
    const local_info_case cases[] = {
        {"open", FAULT_OPEN_LOCAL, 0, false, false, "ERROR: kelo_get_local_file_info could not open "},
        {"time", FAULT_LOCAL_TIME, 0, false, false, "ERROR: Could not save record, GetFileTime failed on "},
        {"size", FAULT_LOCAL_SIZE, 0, true, false, "ERROR: Could not save record, GetFileSize failed on "},
        {"none", FAULT_OP_COUNT, 1, true, true, ""},
    };
    for (const local_info_case& c : cases) {
        clear_log();
        if (c.op != FAULT_OP_COUNT) fault_arm(c.op, 1, nullptr);
        std::uint64_t t = 0, n = 0;
        EXPECT_EQ(c.result, kelo_get_local_file_info(a.c_str(), &t, &n)) << c.what;
        fault_reset();
        EXPECT_EQ(c.time_delivered, t != 0) << c.what;
        EXPECT_EQ(c.size_delivered ? 5u : 0u, n) << c.what;
        EXPECT_EQ(c.result ? "" : native_text(c.line + A + "\n"), log()) << c.what;
    }
    // Only what is asked for is queried.
    fault_arm(FAULT_LOCAL_SIZE, 1, nullptr);
    std::uint64_t t = 0;
    EXPECT_EQ(1, kelo_get_local_file_info(a.c_str(), &t, nullptr));
    EXPECT_EQ(1, kelo_get_local_file_info(a.c_str(), nullptr, nullptr));
}

} // namespace

namespace {

// A process's first lookup and first save hint that the DB file be read
// ahead; a system that refuses the hint changes nothing of what they do.
TEST_F(Faults, RefusedReadAheadHintChangesNothing)
{
    std::string outcome[2];
    for (int refused = 0; refused < 2; refused++) {
        reset_store();
        ASSERT_EQ(1, save(10));
        std::string other = "/r2";
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, l.c_str(), other.c_str()));
        // As a fresh process, for each call.
        kelo_scan_cache_switch(0);
        kelo_scan_cache_switch(1);
        clear_log();
        if (refused) fault_arm(FAULT_WILL_NEED, 1, nullptr);
        std::uint64_t aux = looked_up_aux1();
        kelo_scan_cache_switch(0);
        kelo_scan_cache_switch(1);
        if (refused) fault_arm(FAULT_WILL_NEED, 1, nullptr);
        int saved = save(11);
        fault_reset();
        outcome[refused] = std::to_string(aux) + " " + std::to_string(saved) + "\n" + log() + read_file(db()) +
                           read_file(toc()) + read_file(names());
    }
    EXPECT_EQ(outcome[0], outcome[1]);
    EXPECT_EQ("10 1\n", outcome[0].substr(0, 5));
}

} // namespace
