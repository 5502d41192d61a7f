#include "store/store.h"
#include "store_test_util.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class Names : public Store {};

TEST_F(Names, SamePathIsStoredOnce)
{
    wstr l = W("C:\\docs\\r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80.txt");
    EXPECT_EQ(4, store_name(l.c_str(), 0));
    EXPECT_EQ(
        native_text("Created " + shown("KELO_UPLOAD_NAMES.db") + "\n" + "LOCAL NAME SAVED |" + U8(l) + "| at pos 4\n"),
        log());
    clear_log();
    EXPECT_EQ(4, store_name(l.c_str(), 0));
    EXPECT_EQ("", log());
    // Stored as little-endian UTF-16, the surrogate pair included.
    EXPECT_EQ(MAGIC + local_name_rec(l), read_file(names()));

    EXPECT_EQ(8276, store_name("/remote/r\xC3\xA9sum\xC3\xA9", 1));
    EXPECT_EQ(8276, store_name("/remote/r\xC3\xA9sum\xC3\xA9", 1));
    EXPECT_EQ(MAGIC + local_name_rec(l) + remote_name_rec("/remote/r\xC3\xA9sum\xC3\xA9"), read_file(names()));
    EXPECT_EQ(native_text("REMOTE NAME SAVED |/remote/r\xC3\xA9sum\xC3\xA9| at pos 8276\n"), log());
    EXPECT_EQ(4, name_record_at(text_key(U8(l)).c_str()));
    EXPECT_EQ(8276, name_record_at(text_key("/remote/r\xC3\xA9sum\xC3\xA9").c_str()));
}

TEST_F(Names, LongRemotePathKeepsItsFirst8192Bytes)
{
    std::string r(10000, 'r');
    for (std::size_t i = 0; i < r.size(); i++) r[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(4, store_name(r.c_str(), 1));
    // The key is of the whole path; the zero tail of the field ends the text.
    EXPECT_EQ(MAGIC + name_rec(1, text_key(r), r.substr(0, 8192)), read_file(names()));
    EXPECT_EQ(4, store_name(r.c_str(), 1));
    EXPECT_EQ(0, name_record_at(text_key(r.substr(0, 8192)).c_str()));
}

TEST_F(Names, LocalAndRemotePathWithTheSameTextShareTheFirstRecord)
{
    EXPECT_EQ(4, store_name(KELO_W("same/text"), 0));
    EXPECT_EQ(4, store_name("same/text", 1));
    EXPECT_EQ(MAGIC + local_name_rec(W("same/text")), read_file(names()));
}

TEST_F(Names, EmptyPathsStoreNothing)
{
    EXPECT_EQ(0, store_name(KELO_W(""), 0));
    EXPECT_EQ(0, store_name("", 1));
    EXPECT_EQ(0, store_name(nullptr, 0));
    EXPECT_EQ(0, store_name(nullptr, 1));
    EXPECT_FALSE(fs::exists(names()));
    EXPECT_EQ("", log());
}

TEST_F(Names, PathWithoutAKeyIsNotStored)
{
    wstr l(4096, u'a');
    EXPECT_EQ(0, store_name(l.c_str(), 0));
    EXPECT_FALSE(fs::exists(names()));
    EXPECT_EQ(native_text("ERROR: kelo_path_hash: local path longer than 4095 UTF-8 bytes, no key\n"), log());
}

struct name_scan_case {
    const char* what;
    bool exists;
    std::string bytes;
    std::int32_t result;
};

TEST_F(Names, LookupSkipsDamageSilently)
{
    const std::string k1 = text_key("one"), k2 = text_key("two");
    std::string bad = name_rec(1, k1, std::string("one") + zeros(1));
    bad[8271] = 0;
    const name_scan_case cases[] = {
        {"no names file", false, "", 0},
        {"header only", true, MAGIC, 0},
        {"found", true, MAGIC + name_rec(1, k2, "two") + name_rec(1, k1, "one"), 8276},
        {"invalid record before a match", true, MAGIC + bad + name_rec(1, k1, "one"), 8276},
        {"invalid record only", true, MAGIC + bad, 0},
        {"short tail", true, MAGIC + name_rec(1, k1, "one").substr(0, 8271), 0},
        {"off the grid", true, MAGIC + "x" + name_rec(1, k1, "one"), 0},
    };
    for (const name_scan_case& c : cases) {
        fs::remove(names());
        if (c.exists) write_file(names(), c.bytes);
        clear_log();
        EXPECT_EQ(c.result, name_record_at(k1.c_str())) << c.what;
        EXPECT_EQ("", log()) << c.what;
    }
    EXPECT_EQ(0, name_record_at(""));
    EXPECT_EQ(0, name_record_at(nullptr));
    EXPECT_EQ(native_text("ERROR: kelo_lookup_name_record NULL hash code, lookup failed\n"
                          "ERROR: kelo_lookup_name_record NULL hash code, lookup failed\n"),
              log());
}

struct damaged_name_case {
    const char* what;
    std::size_t record; // the local path's name record at 4, the remote path's at 8276
    std::size_t at;     // offset in that record, whose key field stays whole
    char byte;
};

// A name record whose key field is intact while its path is not (a bit flip,
// a bad sector) no longer holds its path: a save of a pair with that path
// stores it again, and later saves keep to the sound copy.
TEST_F(Names, SaveStoresAPathAgainWhenItsRecordNoLongerHoldsIt)
{
    const damaged_name_case cases[] = {
        {"first unit of the local path", 4, 72, 'X'},
        {"is_remote of the local path", 4, 4, 2},
        {"terminator of the local path overwritten", 4, 72 + 2 * 5, 'Y'},
        {"first byte of the remote path", 8276, 72, 'X'},
        {"is_remote of the remote path", 8276, 4, 0},
    };
    for (const damaged_name_case& c : cases) {
        reset_store();
        const wstr l = local("a.txt");
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 7, 5, l.c_str(), "/r"));
        std::string n = read_file(names());
        n[c.record + c.at] = c.byte;
        write_file(names(), n);
        // The same pair again, in place, and a new pair with the same local path.
        EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 8, 5, l.c_str(), "/r")) << c.what;
        expect_found_with_paths(*this, l, "/r", 8, c.what);
        EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 9, 5, l.c_str(), "/s")) << c.what;
        expect_found_with_paths(*this, l, "/s", 9, c.what);
        EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 10, 5, l.c_str(), "/r")) << c.what;
        expect_found_with_paths(*this, l, "/r", 10, c.what);
        // The two paths of the first save (one damaged), the damaged one
        // stored again, remote "/s".
        EXPECT_EQ(4u + 4 * 8272, read_file(names()).size()) << c.what;
    }
}

} // namespace
