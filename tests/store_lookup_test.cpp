/*
 * Checks what a lookup of an upload record returns, delivers and logs when the store is whole,
 * incomplete or has a damaged TOC. A table drives the main test: each row gets a store built
 * afresh with two pairs, alters it through its own step, runs one lookup, and has the result, the
 * four outputs, the log text and the files compared. The log is emptied and the files are read
 * only after the row's step, so that just the lookup's own effects count. Two shorter tests cover
 * null outputs and a local file that changes after the save.
 */
#include "store_test_util.h"

#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

// Public, since the cases reach the helpers through a Lookup pointer, which protected access would
// not allow even from a derived test.
class Lookup : public Store {
  public:
    // Takes the place of the base fixture's function of that name and removes the two local files
    // too. Removing a file that is already gone is no error, which matters after rows that deleted
    // some.
    void reset_store()
    {
        for (const fs::path& p : {db(), toc(), names(), file("a.txt"), file("b.txt")}) fs::remove(p);
        clear_log();
    }
    // Overwrites the db_ofs of the index-th TOC record.
    void patch_toc_ofs(int index, std::uint32_t db_ofs)
    {
        std::string t = read_file(toc());
        // The header takes 4 bytes and a TOC record 80, with db_ofs 72 bytes into it: index 0
        // gives 76, index 1 gives 156. Four bytes replace four, so the file keeps its length. The
        // record must exist, as replace throws for a position past the end.
        t.replace(4 + 80 * index + 72, 4, le32(db_ofs));
        write_file(toc(), t);
    }
};

// All eight bytes differ, here and in AUX1, so a value cut to 32 bits or stored in the wrong byte
// order would not compare equal.
const std::uint64_t MODIFIED = 0x0102030405060708ULL;
const std::uint64_t AUX1 = 0xA1A2A3A4A5A6A7A8ULL;
// Preset in the outputs, so that one left untouched is told from one set to 0.
const std::uint64_t UNSET = 0xDEADBEEFDEADBEEFULL;

// What one lookup sees: the pair it asks for and the store it finds.
struct lookup_case {
    const char* what;
    std::function<void(Lookup*)> prepare; // after the pair (a.txt, /r) was saved
    bool null_local, empty_local, null_remote;
    const char* remote; // the remote path asked for, unless null_remote
    int result;
    // Stored facts come from the record, current ones from the local file as it is now. A row can
    // have the first without the second.
    bool delivers_stored, delivers_current;
    // The log, given the local path and key as the log shows them.
    std::function<std::string(const std::string& L, const std::string& K, const std::string& other_key)> log;
};

TEST_F(Lookup, CasesAsAClientMeetsThem)
{
    // Rows that patch the TOC build on the save order: a.txt's record lies at 4, b.txt's at 132,
    // and the DB file ends at 260.
    const lookup_case cases[] = {
        {"found", [](Lookup*) {}, false, false, false, "/r", 1, true, true,
         [](const std::string& L, const std::string& K, const std::string&) {
             return "RECORD FOUND " + L + " ==> /r, hash:|" + K + "| at ofs 4\n";
         }},
        {"never saved", [](Lookup*) {}, false, false, false, "/other", 0, false, false,
         [](const std::string& L, const std::string&, const std::string&) {
             // The log shows the key of the pair asked for, not the saved one in K, so it is
             // worked out here.
             return "NO RECORD FOR " + L + " ==> /other, hash:" + pair_key(W(L), "/other") + "\n";
         }},
        {"no store files",
         [](Lookup* t) {
             fs::remove(t->db());
             fs::remove(t->toc());
             fs::remove(t->names());
         },
         false, false, false, "/r", 0, false, false,
         [](const std::string& L, const std::string& K, const std::string&) {
             // With the TOC gone the pair is merely unknown. The next row keeps the TOC without
             // its DB file: it also returns 0, but logs nothing.
             return "NO RECORD FOR " + L + " ==> /r, hash:" + K + "\n";
         }},
        {"TOC names a missing DB file", [](Lookup* t) { fs::remove(t->db()); }, false, false, false, "/r", 0, false,
         false, [](const std::string&, const std::string&, const std::string&) { return std::string(); }},
        {"local file deleted", [](Lookup* t) { fs::remove(t->file("a.txt")); }, false, false, false, "/r", 1, true,
         false,
         [](const std::string& L, const std::string& K, const std::string&) {
             // The record is reported before the local file is tried, and the failed open does not
             // take back the result of 1.
             return "RECORD FOUND " + L + " ==> /r, hash:|" + K + "| at ofs 4\n" +
                    "ERROR: kelo_get_local_file_info could not open " + L + "\n";
         }},
        {"TOC points at another key", [](Lookup* t) { t->patch_toc_ofs(0, 132); }, false, false, false, "/r", 0, false,
         false,
         [](const std::string&, const std::string& K, const std::string& other) {
             // At 132 lies a whole, valid record, b.txt's. Only comparing its key with the one
             // asked for keeps its facts from being delivered.
             return "ERROR: DB Corrupt, rec [132]" + other + " does not match " + K + "\n";
         }},
        {"TOC points past the end", [](Lookup* t) { t->patch_toc_ofs(0, 5000); }, false, false, false, "/r", 0, false,
         false,
         [](const std::string&, const std::string& K, const std::string&) {
             return "ERROR: DB Record CORRUPT, hash " + K + " has invalid record, id1 missing\n";
         }},
        {"TOC points into a record", [](Lookup* t) { t->patch_toc_ofs(0, 68); }, false, false, false, "/r", 0, false,
         false,
         [](const std::string&, const std::string& K, const std::string&) {
             // 68 is 64 bytes into the record at 4. What is read there does not begin with the
             // record's id, so it ends like a position past the end.
             return "ERROR: DB Record CORRUPT, hash " + K + " has invalid record, id1 missing\n";
         }},
        {"TOC holds a negative position", [](Lookup* t) { t->patch_toc_ofs(0, 0xFFFFFFF0u); }, false, false, false,
         "/r", 0, false, false,
         [](const std::string&, const std::string& K, const std::string&) {
             // As a signed 32-bit number 0xFFFFFFF0 is -16, which cannot be sought; the log shows
             // it unsigned.
             return "ERROR: kelo_lookup_upload_record DB lseek to ofs 4294967280 failed, hash:|" + K + "|\n";
         }},
        {"empty local path", [](Lookup*) {}, false, true, false, "/r", 0, false, false,
         [](const std::string&, const std::string&, const std::string&) {
             return std::string("ERROR: kelo_offset_for_hash: NULL hash code, lookup failed\n"
                                "NO RECORD FOR  ==> /r, hash:\n");
         }},
        {"null local path", [](Lookup*) {}, true, false, false, "/r", 0, false, false,
         [](const std::string&, const std::string&, const std::string&) {
             return std::string("ERROR: kelo_offset_for_hash: NULL hash code, lookup failed\n"
                                "NO RECORD FOR (null) ==> /r, hash:\n");
         }},
        {"null remote path", [](Lookup*) {}, false, false, true, nullptr, 0, false, false,
         [](const std::string& L, const std::string&, const std::string&) {
             // Without a remote path the key is that of the local text alone, which no saved pair
             // has.
             return "NO RECORD FOR " + L + " ==> (null), hash:" + text_key(L) + "\n";
         }},
    };

    for (const lookup_case& c : cases) {
        reset_store();
        wstr a = make_local("a.txt", "hello");
        wstr b = local("b.txt");
        ASSERT_EQ(1, kelo_save_upload_record_for(1, MODIFIED, 99, AUX1, 2, a.c_str(), "/r")) << c.what;
        ASSERT_EQ(1, kelo_save_upload_record_for(1, MODIFIED, 99, AUX1, 2, b.c_str(), "/r")) << c.what;
        c.prepare(this);
        clear_log();
        const files_bytes before = store_bytes();

        std::uint64_t mod = UNSET, aux = UNSET, cur_size = UNSET, cur_mod = UNSET;
        const kelo_wide* l = c.null_local ? nullptr : c.empty_local ? KELO_W("") : a.c_str();
        EXPECT_EQ(c.result,
                  kelo_lookup_upload_record_l(l, c.null_remote ? nullptr : c.remote, &mod, &aux, &cur_size, &cur_mod))
            << c.what;
        EXPECT_EQ(c.delivers_stored ? MODIFIED : UNSET, mod) << c.what;
        EXPECT_EQ(c.delivers_stored ? AUX1 : UNSET, aux) << c.what;
        // The record was saved with size 99, so 5, the length of "hello", can only come from the
        // file.
        EXPECT_EQ(c.delivers_current ? 5u : UNSET, cur_size) << c.what;
        if (c.delivers_current)
            EXPECT_NE(UNSET, cur_mod) << c.what;
        else
            EXPECT_EQ(UNSET, cur_mod) << c.what;
        EXPECT_EQ(native_text(c.log(U8(a), pair_key(a, "/r"), pair_key(b, "/r"))), log()) << c.what;
        // A lookup never writes to the store, nor creates a file of it.
        expect_unchanged(before, c.what);
        // Empty bytes in the snapshot stand for an absent file, which must still be absent.
        EXPECT_EQ(!before.db.empty(), fs::exists(db())) << c.what;
        EXPECT_EQ(!before.toc.empty(), fs::exists(toc())) << c.what;
    }
}

TEST_F(Lookup, NullOutputsAreSimplyNotDelivered)
{
    wstr a = make_local("a.txt", "hello");
    ASSERT_EQ(1, kelo_save_upload_record_for(1, MODIFIED, 99, AUX1, 2, a.c_str(), "/r"));
    EXPECT_EQ(1, kelo_lookup_upload_record_l(a.c_str(), "/r", nullptr, nullptr, nullptr, nullptr));
    std::uint64_t cur_size = UNSET;
    EXPECT_EQ(1, kelo_lookup_upload_record_l(a.c_str(), "/r", nullptr, nullptr, &cur_size, nullptr));
    EXPECT_EQ(5u, cur_size);
}

TEST_F(Lookup, ChangedFileShowsNewFactsBesideTheStoredOnes)
{
    wstr a = make_local("a.txt", "hello");
    // With 0 as the first argument the zero passed as modification time is not what gets stored:
    // the lookup below finds the file's own.
    ASSERT_EQ(1, kelo_save_upload_record_for(0, 0, 0, 42, 0, a.c_str(), "/r"));
    std::uint64_t mod = 0, aux = 0, cur_size = 0, cur_mod = 0;
    ASSERT_EQ(1, kelo_lookup_upload_record_l(a.c_str(), "/r", &mod, &aux, &cur_size, &cur_mod));
    EXPECT_EQ(mod, cur_mod);
    EXPECT_EQ(42u, aux);
    EXPECT_EQ(5u, cur_size);

    write_file(file("a.txt"), "hello, world");
    // No save in between, so the new size is read from the file. The modification time is not
    // compared, as both writes may fall in one tick of the file clock.
    ASSERT_EQ(1, kelo_lookup_upload_record_l(a.c_str(), "/r", &mod, &aux, &cur_size, &cur_mod));
    EXPECT_EQ(12u, cur_size);
}

} // namespace
