// The scan cache answers as a scan from the start would, also right after a
// change made behind the library's back: each case warms the cache through
// three saves (and a lookup), changes the files, then looks up once more.
#include "platform/platform.h"
#include "scan_cache_switches.h"
#include "store/scan_cache_state.h"
#include "store_test_util.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Drives saves and lookups through the library, alters the store files directly, and compares both
// the result and the full log of the next call. The log matters because a stale cache could still
// return the right result while missing the damage a fresh scan reports. The main table runs with
// the cache on and off against the same expected text, so the uncached scan serves as the
// reference. Other tests read the cache's valid flags, damage the names file, and coarsen write
// times. The cache switch outlives a test, so teardown turns it on again.
class ScanCache : public Store {
  protected:
    // Runs even when an ASSERT has ended the test early with the cache off, so the next test still
    // starts with it on.
    void TearDown() override
    {
        kelo_scan_cache_switch(1);
        Store::TearDown();
    }

  public:
    using Store::toc;
    // Overwrites bytes of an existing file. Opening with both in and out keeps the rest of the
    // content, and inside the file the size stays the same, which makes this the hardest change to
    // notice.
    void patch(const fs::path& p, std::uint64_t pos, const std::string& bytes) const
    {
        std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(pos));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Puts a different file at the same path by renaming, whereas patch keeps the file and alters
    // its bytes.
    void replace(const fs::path& p, const std::string& bytes) const
    {
        write_file(file("replacement.tmp"), bytes);
        fs::rename(file("replacement.tmp"), p);
    }
};

// One outside change and what the next lookup must return and log. The members are plain function
// pointers, so the lambdas cannot capture and get the fixture and the keys as arguments.
struct change_case {
    const char* what;
    void (*change)(ScanCache* t, const std::string& ka, const std::string& kb);
    bool looks_up_a; // else b
    int result;
    std::string (*log)(const std::string& a, const std::string& ka, const std::string& kb);
};

TEST_F(ScanCache, OutsideChangesAreSeenAtTheNextCall)
{
    // Before each change the TOC holds a, b and c at 4, 84 and 164, 244 bytes in all, and their
    // upload records lie at 4, 132 and 260.
    const change_case cases[] = {
        {"TOC record made invalid in place",
         [](ScanCache* t, const std::string&, const std::string&) { t->patch(t->toc(), 4, "x"); }, false, 1,
         [](const std::string&, const std::string&, const std::string& kb) {
             // The logged ofs is the position after the bad record: index 0 starts at 4 and is 80
             // bytes long, hence 84. The scan then goes on and finds b.
             return "ERROR: kelo_offset_for_hash DB Record CORRUPT at index 0, ofs: 84\nRECORD FOUND b ==> /r, hash:|" +
                    kb + "| at ofs 132\n";
         }},
        {"TOC record pointed elsewhere in place",
         [](ScanCache* t, const std::string&, const std::string&) { t->patch(t->toc(), 4 + 72, le32(132)); }, true, 0,
         [](const std::string&, const std::string& ka, const std::string& kb) {
             // The TOC still has a's key but now leads to b's upload record at 132, so the key
             // stored there gives the mismatch away.
             return "ERROR: DB Corrupt, rec [132]" + kb + " does not match " + ka + "\n";
         }},
        {"TOC cut mid-record",
         [](ScanCache* t, const std::string&, const std::string&) { fs::resize_file(t->toc(), 4 + 80 + 30); }, false, 0,
         [](const std::string&, const std::string&, const std::string& kb) {
             // The cut at 114 leaves a's record whole and 30 of b's 80 bytes, so the scan for b
             // ends in the incomplete record.
             return "ERROR: could not read complete TOC record!!!\nNO RECORD FOR b ==> /r, hash:" + kb + "\n";
         }},
        {"TOC rewritten larger, the key's record now invalid",
         [](ScanCache* t, const std::string& ka, const std::string& kb) {
             // The file grows from 244 to 324 bytes, and a moves from index 0 to index 2. A
             // position remembered for a would now point at zeros.
             write_file(t->toc(), MAGIC + zeros(80) + toc_rec(kb, 132) + toc_rec(ka, 4) + zeros(80));
         },
         true, 1,
         [](const std::string& a, const std::string& ka, const std::string&) {
             // Only index 0 is reported, because the scan finds a at index 2 before it reaches the
             // zeros at the end.
             return "ERROR: kelo_offset_for_hash DB Record CORRUPT at index 0, ofs: 84\nRECORD FOUND " + a +
                    " ==> /r, hash:|" + ka + "| at ofs 4\n";
         }},
        {"TOC replaced by a file without the key",
         [](ScanCache* t, const std::string&, const std::string& kb) {
             t->replace(t->toc(), MAGIC + toc_rec(kb, 132));
         },
         true, 0,
         [](const std::string& a, const std::string& ka, const std::string&) {
             return "NO RECORD FOR " + a + " ==> /r, hash:" + ka + "\n";
         }},
        {"TOC deleted", [](ScanCache* t, const std::string&, const std::string&) { fs::remove(t->toc()); }, true, 0,
         [](const std::string& a, const std::string& ka, const std::string&) {
             return "NO RECORD FOR " + a + " ==> /r, hash:" + ka + "\n";
         }},
        {"another process appends an invalid record and the key again",
         [](ScanCache* t, const std::string& ka, const std::string&) {
             // The zeros become index 3 at 244 and a's new record index 4 at 324. With a's first
             // record broken as well, the lookup has to read past the old end to find the key.
             std::ofstream(t->toc(), std::ios::binary | std::ios::app) << zeros(80) + toc_rec(ka, 4);
             t->patch(t->toc(), 4, "x");
         },
         true, 1,
         [](const std::string& a, const std::string& ka, const std::string&) {
             return "ERROR: kelo_offset_for_hash DB Record CORRUPT at index 0, ofs: 84\n"
                    "ERROR: kelo_offset_for_hash DB Record CORRUPT at index 3, ofs: 324\nRECORD FOUND " +
                    a + " ==> /r, hash:|" + ka + "| at ofs 4\n";
         }},
    };
    // The expected text is the same for both settings; the cache may save work but must not alter
    // an answer or a log line.
    for (int on : {1, 0}) {
        kelo_scan_cache_switch(on);
        for (const change_case& c : cases)
            for (int looked : {0, 1}) {
                // Each round starts without store files, so the first save creates them anew and
                // the offsets in the table hold.
                for (const fs::path& p : {db(), toc(), names()}) fs::remove(p);
                wstr a = local("a-b");
                wstr b = W("b");
                std::string ka = pair_key(a, "/r"), kb = pair_key(b, "/r");
                ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r"));
                ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, b.c_str(), "/r"));
                ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W("c").c_str(), "/r"));
                // The change comes right after the saves, or after a lookup too.
                if (looked) {
                    ASSERT_EQ(1, kelo_lookup_upload_record_l(b.c_str(), "/r", nullptr, nullptr, nullptr, nullptr));
                }
                c.change(this, ka, kb);
                // Drops the lines of the saves and the warming lookup, leaving only what the
                // lookup after the change writes.
                clear_log();
                EXPECT_EQ(c.result, kelo_lookup_upload_record_l(c.looks_up_a ? a.c_str() : b.c_str(), "/r", nullptr,
                                                                nullptr, nullptr, nullptr))
                    << c.what << " cache " << on << " looked " << looked;
                std::string expected = c.log(U8(a), ka, kb);
                // The local files do not exist.
                if (c.result)
                    expected += "ERROR: kelo_get_local_file_info could not open " + U8(c.looks_up_a ? a : b) + "\n";
                // Comparing the whole log also catches a damage report that is missing or given
                // twice.
                EXPECT_EQ(native_text(expected), log()) << c.what << " cache " << on << " looked " << looked;
            }
    }
}

// The switch reaches the library through the fault layer alone: switched
// off, the cache keeps nothing, however many calls it sees.
TEST_F(ScanCache, SwitchedOffItHoldsNothing)
{
    wstr a = local("a.txt");
    kelo_scan_cache_switch(0);
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r"));
    // The same pair with another value, so this save meets a key that is already stored.
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 6, 5, a.c_str(), "/r"));
    ASSERT_EQ(1, kelo_lookup_upload_record_l(a.c_str(), "/r", nullptr, nullptr, nullptr, nullptr));
    // A sum of 0 covers both caches in one check; once the switch is on again, the sum of 2 below
    // means both are filled.
    EXPECT_EQ(0, kelo_scan::toc_cache.valid + kelo_scan::names_cache.valid);
    kelo_scan_cache_switch(1);
    // A new pair: its save scans the TOC and the names (a known pair's keeps
    // the name records its record names, and scans no names).
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 7, 5, a.c_str(), "/r2"));
    EXPECT_EQ(2, kelo_scan::toc_cache.valid + kelo_scan::names_cache.valid);
}

// Name records are 8272 bytes long, so the first save puts the local name at 4 and the remote one
// at 8276. The copy stored again goes to 4 + 2 * 8272 = 16548, and "/s" follows at 24820.
TEST_F(ScanCache, NameRecordChangedInPlaceIsStoredAgain)
{
    wstr a = local("a.txt");
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r"));
    // The local name record at 4 loses its first magic word: the next save
    // of that path no longer finds it, and stores it once more.
    std::fstream f(names(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(4);
    f.write("x", 1);
    // Closing flushes the buffered byte to the file; without it the next save could still read the
    // intact record.
    f.close();
    clear_log();
    // The local path is the same but the remote one is new, so this is a new pair and its names
    // have to be looked for.
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/s"));
    std::string k = pair_key(a, "/s");
    EXPECT_EQ(native_text("LOCAL NAME SAVED |" + U8(a) + "| at pos 16548\nREMOTE NAME SAVED |/s| at pos 24820\n" +
                          "Saved Upload Record for " + U8(a) + "-/s hash:" + k + ", ofs:132\n" +
                          "Saved TOC Record for " + U8(a) + "-/s hash:" + k + ", ofs:84\n"),
              log());
    // Four records after the 4-byte header: the damaged one stays in place and nothing is
    // overwritten.
    EXPECT_EQ(4 + 4 * 8272u, fs::file_size(names()));
}

// Write times in whole seconds, as FAT and other coarse file systems keep
// them: a change in place within the same second keeps size and time.
int coarse_facts(int fd, plat_file_facts* out)
{
    // Goes through plat_os because the test puts this function into plat.facts, and a call through
    // plat would recurse without end.
    if (!plat_os.facts(fd, out)) return 0;
    out->write_time -= out->write_time % 10000000;
    return 1;
}

TEST_F(ScanCache, ChangeInPlaceIsSeenWhereWriteTimesAreCoarse)
{
    // Set before the first save, so the facts the library gets through plat are coarse from the
    // start.
    plat.facts = coarse_facts;
    wstr b = W("b");
    std::string kb = pair_key(b, "/r");
    for (int looked : {0, 1}) {
        for (const fs::path& p : {db(), toc(), names()}) fs::remove(p);
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W("a").c_str(), "/r"));
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, b.c_str(), "/r"));
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W("c").c_str(), "/r"));
        if (looked) { ASSERT_EQ(1, kelo_lookup_upload_record_l(b.c_str(), "/r", nullptr, nullptr, nullptr, nullptr)); }
        // Breaks a's record, not b's, without changing the file's size. The lookup of b succeeds
        // either way, so the CORRUPT line in the log is what proves that the TOC was read again.
        patch(toc(), 4, "x");
        clear_log();
        EXPECT_EQ(1, kelo_lookup_upload_record_l(b.c_str(), "/r", nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(native_text("ERROR: kelo_offset_for_hash DB Record CORRUPT at index 0, ofs: 84\n"
                              "RECORD FOUND b ==> /r, hash:|" +
                              kb + "| at ofs 132\nERROR: kelo_get_local_file_info could not open b\n"),
                  log())
            << "looked " << looked;
    }
}

} // namespace
