// Drives the built shared library through its exported names only. The same
// calls give the same store bytes on every platform: the times and the size
// are passed explicitly, and the local path is not looked at.
#include "files.h"
#include "loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const std::uint64_t UPLOADED = 128805699090000000ULL; // 2009-03-03 16:05:09 UTC
const std::uint64_t MODIFIED = 128805000000000000ULL; // 2009-03-02 20:40:00 UTC
const char* const LOCAL_UTF8 = "C:\\Users\\Ann\\r\xC3\xA9sum\xC3\xA9.pdf";
const char* const REMOTE = "/cv/r\xC3\xA9sum\xC3\xA9.pdf";
const char* const PAIR_KEY = "3042474405_2602128672_2521767262_2684558830_3321478906";
const char* const LOCAL_KEY = "0619050230_2323271500_1556774978_0511831405_3113757202";
const char* const REMOTE_KEY = "0693035533_2695560543_3983597471_2652313514_3404388042";

// Little-endian record images, written out field by field.
void put32(std::string* s, std::uint32_t v)
{
    for (int i = 0; i < 4; i++) *s += static_cast<char>(v >> (8 * i));
}
void put64(std::string* s, std::uint64_t v)
{
    for (int i = 0; i < 8; i++) *s += static_cast<char>(v >> (8 * i));
}
void put_field(std::string* s, const std::string& bytes, std::size_t size)
{
    *s += bytes;
    s->append(size - bytes.size(), '\0');
}
const std::uint32_t MAGIC = 0xaaffaacc;

std::string local_utf16le()
{
    std::u16string u = fs::u8path(LOCAL_UTF8).u16string();
    std::string out;
    for (char16_t c : u) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return out + std::string(2, '\0');
}

std::string header()
{
    std::string s;
    put32(&s, MAGIC);
    return s;
}

std::string name_record(int is_remote, const char* key, const std::string& name)
{
    std::string r;
    put32(&r, MAGIC);
    put32(&r, static_cast<std::uint32_t>(is_remote));
    put_field(&r, key, 64);
    put_field(&r, name, 8196);
    put32(&r, MAGIC);
    return r;
}

class Client : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ("", load_kelo(KELO_LIBRARY_PATH, &ep));
        dir = fs::temp_directory_path() / fs::u8path("kelo client \xC3\xBCn\xC3\xAF"
                                                     "c\xC3\xB8"
                                                     "de \xE2\x82\xAC");
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    kelo_entry_points ep{};
    fs::path dir;
};

TEST_F(Client, SaveLookupAndDumpThroughTheExportedNames)
{
    const wstr d = wide_path(dir);
    const wstr local = W(LOCAL_UTF8);
    EXPECT_EQ(1, ep.set_upload_db_log_level(1));
    EXPECT_EQ(0, ep.set_upload_db_config_dir(d.c_str()));
    EXPECT_EQ(1, ep.kelo_write_db_logstring(KELO_W("client says hi")));
    EXPECT_EQ(1, ep.kelo_save_upload_record_for(UPLOADED, MODIFIED, 4242, 7, 9, local.c_str(), REMOTE));

    std::uint64_t mod = 1, aux1 = 2, cur_size = 3, cur_mod = 4;
    EXPECT_EQ(1, ep.kelo_lookup_upload_record_l(local.c_str(), REMOTE, &mod, &aux1, &cur_size, &cur_mod));
    EXPECT_EQ(MODIFIED, mod);
    EXPECT_EQ(7u, aux1);
    EXPECT_EQ(3u, cur_size); // the local file does not exist here: current facts stay as they were
    EXPECT_EQ(4u, cur_mod);
    EXPECT_EQ(0, ep.kelo_lookup_upload_record_l(local.c_str(), "/elsewhere", &mod, &aux1, nullptr, nullptr));

    EXPECT_EQ(0, ep.kelo_dump_upload_db(12345));

    std::string db = header();
    put32(&db, MAGIC);
    db += "XXXX";
    put_field(&db, PAIR_KEY, 64);
    put64(&db, UPLOADED);
    put64(&db, MODIFIED);
    put64(&db, 4242);
    put64(&db, 7);
    put64(&db, 9);
    put32(&db, 4);    // local name record
    put32(&db, 8276); // remote name record
    db += "YYYY";
    put32(&db, MAGIC);
    EXPECT_EQ(db, read_file(dir / "KELO_UPLOAD_DB.db"));

    std::string toc = header();
    put32(&toc, MAGIC);
    toc += "ZZZZ";
    put_field(&toc, PAIR_KEY, 64);
    put32(&toc, 4);
    put32(&toc, MAGIC);
    EXPECT_EQ(toc, read_file(dir / "KELO_UPLOAD_TOC.db"));

    EXPECT_EQ(header() + name_record(0, LOCAL_KEY, local_utf16le()) +
                  name_record(1, REMOTE_KEY, std::string(REMOTE) + '\0'),
              read_file(dir / "KELO_UPLOAD_NAMES.db"));

    const std::string D = dir.u8string() + std::string(1, static_cast<char>(fs::path::preferred_separator));
    const std::string pair = std::string(LOCAL_UTF8) + "-" + REMOTE;
    EXPECT_EQ(native_text("Config Dir Set up: " + dir.u8string() +
                          "\n"
                          "client says hi\n"
                          "Created " +
                          D +
                          "KELO_UPLOAD_DB.db\n"
                          "Created " +
                          D +
                          "KELO_UPLOAD_TOC.db\n"
                          "Created " +
                          D +
                          "KELO_UPLOAD_NAMES.db\n"
                          "LOCAL NAME SAVED |" +
                          LOCAL_UTF8 +
                          "| at pos 4\n"
                          "REMOTE NAME SAVED |" +
                          REMOTE +
                          "| at pos 8276\n"
                          "Saved Upload Record for " +
                          pair + " hash:" + PAIR_KEY +
                          ", ofs:4\n"
                          "Saved TOC Record for " +
                          pair + " hash:" + PAIR_KEY +
                          ", ofs:4\n"
                          "RECORD FOUND " +
                          LOCAL_UTF8 + " ==> " + REMOTE + ", hash:|" + PAIR_KEY +
                          "| at ofs 4\n"
                          "ERROR: kelo_get_local_file_info could not open " +
                          LOCAL_UTF8 +
                          "\n"
                          "NO RECORD FOR " +
                          LOCAL_UTF8 +
                          " ==> /elsewhere, hash:"
                          "0388574937_4074711898_3555347075_2616634453_0046793608\n"),
              read_file(dir / "KELO_UPLOAD_DB.log"));

    EXPECT_EQ(native_text(std::string("TOC DUMP:\n"
                                      "HASH:|") +
                          PAIR_KEY +
                          "|, ofs:4\n"
                          "DB DUMP:\n"
                          "File: " +
                          LOCAL_UTF8 + " ==> " + REMOTE +
                          " ofs:4, mod:2009-3-2 20:40, siz:4242, uploaded at:2009-3-3 16:5\n"),
              read_file(dir / "KELO_UPLOAD_DB.txt"));
}

TEST_F(Client, GreetingBufferBelongsToTheCaller)
{
    char* hello = ep.desktopDBMain(3);
    ASSERT_NE(nullptr, hello);
    EXPECT_STREQ("Hello KELO Desktop World, arg:3", hello);
    EXPECT_TRUE(release_greeting(hello));
}

} // namespace
