/*
 * Saves upload records and compares the store files byte for byte, and the log as text, with what
 * the saved values should give. Positions follow from the sizes: a 4-byte header, then records of
 * 128 bytes in the DB file, 80 in the TOC file and 8272 in the names file. A TOC record leads from
 * a pair's key to its upload record, which holds the positions of the two name records. Refused
 * saves must leave no store file behind.
 */
#include "store_test_util.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class Save : public Store {};

const std::uint64_t UPLOADED = 128805699090000000ULL; // 2009-03-03 16:05:09 UTC
// Every byte differs, so a swapped byte order or a shifted field shows in the comparison.
const std::uint64_t MODIFIED = 0x0102030405060708ULL;
const std::uint64_t SIZE = 0x1122334455ULL;
const std::uint64_t AUX1 = 0xA1A2A3A4A5A6A7A8ULL;
const std::uint64_t AUX2 = 7;

TEST_F(Save, FirstSaveCreatesTheThreeFilesWithEveryByteInPlace)
{
    wstr l = local("a.txt");
    std::string r = "/remote/a.txt";
    std::string k = pair_key(l, r);
    ASSERT_EQ(54u, k.size());

    EXPECT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, SIZE, AUX1, AUX2, l.c_str(), r.c_str()));

    std::string db_bytes = read_file(db()), toc_bytes = read_file(toc()), names_bytes = read_file(names());
    // One record each gives 4 + 128 and 4 + 80 bytes; the names file holds two, 4 + 2 * 8272.
    ASSERT_EQ(132u, db_bytes.size());
    ASSERT_EQ(84u, toc_bytes.size());
    ASSERT_EQ(16548u, names_bytes.size());
    EXPECT_EQ(MAGIC + upload_rec(k, UPLOADED, MODIFIED, SIZE, AUX1, AUX2, 4, 8276), db_bytes);
    EXPECT_EQ(MAGIC + toc_rec(k, 4), toc_bytes);
    EXPECT_EQ(MAGIC + local_name_rec(l) + remote_name_rec(r), names_bytes);
    // The header is the little-endian magic word.
    EXPECT_EQ(std::string("\xCC\xAA\xFF\xAA", 4), names_bytes.substr(0, 4));

    std::string L = U8(l);
    // The log gives the order of the writes: the names, then the upload record that holds their
    // positions, then the TOC record that points at it. The ofs in the last line is the TOC
    // record's own position, not the one it stores.
    EXPECT_EQ(native_text("Created " + shown("KELO_UPLOAD_DB.db") + "\n" + "Created " + shown("KELO_UPLOAD_TOC.db") +
                          "\n" + "Created " + shown("KELO_UPLOAD_NAMES.db") + "\n" + "LOCAL NAME SAVED |" + L +
                          "| at pos 4\n" + "REMOTE NAME SAVED |/remote/a.txt| at pos 8276\n" +
                          "Saved Upload Record for " + L + "-/remote/a.txt hash:" + k + ", ofs:4\n" +
                          "Saved TOC Record for " + L + "-/remote/a.txt hash:" + k + ", ofs:4\n"),
              log());
}

// The pair's key is already in the TOC, so the upload record is rewritten at its old position 4.
// Nothing that points to it changes, hence the TOC and names files keep their bytes and only one
// line is logged.
TEST_F(Save, SecondSaveOverwritesInPlace)
{
    wstr l = local("a.txt");
    std::string r = "/remote/a.txt", k = pair_key(l, r);
    ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, SIZE, AUX1, AUX2, l.c_str(), r.c_str()));
    std::string toc_before = read_file(toc()), names_before = read_file(names());
    clear_log();

    EXPECT_EQ(1, kelo_save_upload_record_for(UPLOADED + 1, MODIFIED + 2, SIZE + 3, 4, 5, l.c_str(), r.c_str()));

    EXPECT_EQ(MAGIC + upload_rec(k, UPLOADED + 1, MODIFIED + 2, SIZE + 3, 4, 5, 4, 8276), read_file(db()));
    EXPECT_EQ(toc_before, read_file(toc()));
    EXPECT_EQ(names_before, read_file(names()));
    EXPECT_EQ(native_text("Saved Upload Record for " + U8(l) + "-/remote/a.txt hash:" + k + ", ofs:4\n"), log());
}

TEST_F(Save, OneLocalPathWithTwoRemotePathsSharesItsNameRecord)
{
    wstr l = local("a.txt");
    std::string r1 = "/one/a.txt", r2 = "/two/a.txt";
    ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, SIZE, 1, 0, l.c_str(), r1.c_str()));
    clear_log();
    ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, SIZE, 2, 0, l.c_str(), r2.c_str()));

    std::string k1 = pair_key(l, r1), k2 = pair_key(l, r2);
    // Both upload records hold local position 4; the second remote name lands after two name
    // records, at 4 + 2 * 8272 = 16548.
    EXPECT_EQ(MAGIC + upload_rec(k1, UPLOADED, MODIFIED, SIZE, 1, 0, 4, 8276) +
                  upload_rec(k2, UPLOADED, MODIFIED, SIZE, 2, 0, 4, 16548),
              read_file(db()));
    EXPECT_EQ(MAGIC + toc_rec(k1, 4) + toc_rec(k2, 132), read_file(toc()));
    EXPECT_EQ(MAGIC + local_name_rec(l) + remote_name_rec(r1) + remote_name_rec(r2), read_file(names()));
    std::string L = U8(l);
    EXPECT_EQ(native_text("REMOTE NAME SAVED |/two/a.txt| at pos 16548\n"
                          "Saved Upload Record for " +
                          L + "-/two/a.txt hash:" + k2 + ", ofs:132\n" + "Saved TOC Record for " + L +
                          "-/two/a.txt hash:" + k2 + ", ofs:84\n"),
              log());

    std::uint64_t aux = 0;
    EXPECT_EQ(1, kelo_lookup_upload_record_l(l.c_str(), r1.c_str(), nullptr, &aux, nullptr, nullptr));
    EXPECT_EQ(1u, aux);
    EXPECT_EQ(1, kelo_lookup_upload_record_l(l.c_str(), r2.c_str(), nullptr, &aux, nullptr, nullptr));
    EXPECT_EQ(2u, aux);
}

// The stored fields of the one record in the DB file.
std::uint64_t field64(const std::string& db_bytes, std::size_t ofs)
{
    std::uint64_t v = 0;
    // Goes from the highest byte down, past the 4-byte file header; the cast keeps bytes of 0x80
    // and above from being sign-extended.
    for (int i = 7; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(db_bytes[4 + ofs + i]);
    return v;
}

TEST_F(Save, ZeroUploadTimeStoresTheCurrentTime)
{
    wstr l = local("a.txt");
    ASSERT_EQ(1, kelo_save_upload_record_for(0, MODIFIED, SIZE, 0, 0, l.c_str(), "/r"));
    // The upload time follows the magic, a 4-byte marker and the 64-byte key: 4 + 4 + 64 = 72.
    std::uint64_t stored = field64(read_file(db()), 72);
    EXPECT_NE(0u, stored);
    // Times count units of 100 ns, so 10000 of them make one millisecond.
    EXPECT_EQ(0u, stored % 10000) << "millisecond resolution";
}

TEST_F(Save, MissingFileFactsComeFromTheLocalFile)
{
    wstr l = make_local("a.txt", "hello");
    // A non-zero modification time is replaced too, because the size was 0.
    ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, MODIFIED, 0, 0, 0, l.c_str(), "/r"));
    std::string bytes = read_file(db());
    // The size comes after the two times: 72 + 8 + 8 = 88.
    EXPECT_EQ(5u, field64(bytes, 88));
    // The two times start out different, so the equality below fails if the lookup fills in
    // neither.
    std::uint64_t stored_mod = 1, cur_size = 0, cur_mod = 0;
    ASSERT_EQ(1, kelo_lookup_upload_record_l(l.c_str(), "/r", &stored_mod, nullptr, &cur_size, &cur_mod));
    EXPECT_NE(MODIFIED, stored_mod);
    EXPECT_NE(0u, stored_mod);
    EXPECT_EQ(cur_mod, stored_mod);
    EXPECT_EQ(5u, cur_size);
}

TEST_F(Save, MissingLocalFileStoresZeroFactsAndStillSaves)
{
    wstr l = local("gone.txt");
    ASSERT_EQ(1, kelo_save_upload_record_for(UPLOADED, 0, 0, 0, 0, l.c_str(), "/r"));
    std::string k = pair_key(l, "/r");
    EXPECT_EQ(MAGIC + upload_rec(k, UPLOADED, 0, 0, 0, 0, 4, 8276), read_file(db()));
    // This error comes first in the log, so the local file is examined before the store files are
    // created.
    std::string expected_start = native_text("ERROR: kelo_get_local_file_info could not open " + U8(l) + "\n");
    EXPECT_EQ(expected_start, log().substr(0, expected_start.size()));
}

struct refused_case {
    const char* what;
    const kelo_wide* local;
    const char* remote;
    const char* line;
};

// With both paths empty the log names only the local one, so that check comes first and ends the
// call. The cases can share one directory because none of them may create a file.
TEST_F(Save, EmptyPathsAreRefusedAndCreateNothing)
{
    const refused_case cases[] = {
        {"null local", nullptr, "/r", "ERROR: NULL Local Path, save_upload_record failed\n"},
        {"empty local", KELO_W(""), "/r", "ERROR: NULL Local Path, save_upload_record failed\n"},
        {"null remote", KELO_W("x"), nullptr, "ERROR: NULL Remote Path, save_upload_record failed\n"},
        {"empty remote", KELO_W("x"), "", "ERROR: NULL Remote Path, save_upload_record failed\n"},
        {"both empty", KELO_W(""), "", "ERROR: NULL Local Path, save_upload_record failed\n"},
    };
    for (const refused_case& c : cases) {
        clear_log();
        EXPECT_EQ(0, kelo_save_upload_record_for(UPLOADED, MODIFIED, SIZE, 0, 0, c.local, c.remote)) << c.what;
        EXPECT_EQ(native_text(c.line), log()) << c.what;
        EXPECT_FALSE(fs::exists(db()) || fs::exists(toc()) || fs::exists(names())) << c.what;
    }
}

TEST_F(Save, PairWithoutAKeyIsRefusedAndCreatesNothing)
{
    // Each of the 5000 letters takes one UTF-8 byte, so the path is over the limit of 4095 and the
    // save stops before it creates a file.
    wstr l(5000, u'a');
    EXPECT_EQ(0, kelo_save_upload_record_for(UPLOADED, MODIFIED, SIZE, 0, 0, l.c_str(), "/r"));
    EXPECT_EQ(native_text("ERROR: kelo_path_hash: local path longer than 4095 UTF-8 bytes, no key\n"), log());
    EXPECT_FALSE(fs::exists(db()) || fs::exists(toc()) || fs::exists(names()));
}

} // namespace
