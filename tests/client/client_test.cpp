// Drives the built shared library through its exported names only. The same
// calls give the same store bytes on every platform: the times and the size
// are passed explicitly, and the local path is not looked at.
#include "files.h"
#include "loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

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
        // Unique to this run: test runs of other users, or side by side, would
        // meet in one fixed folder.
        static const unsigned run = std::random_device{}();
        dir = fs::temp_directory_path() / fs::u8path("kelo client \xC3\xBCn\xC3\xAF"
                                                     "c\xC3\xB8"
                                                     "de \xE2\x82\xAC " +
                                                     std::to_string(run));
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

// Names NTFS allows that differ only in an unpaired surrogate are pairs of
// their own; a path's line break cannot start a line of the log.
TEST_F(Client, PathsAreTheirOwnPairsAndCannotForgeALogLine)
{
    EXPECT_EQ(1, ep.set_upload_db_log_level(1));
    EXPECT_EQ(0, ep.set_upload_db_config_dir(wide_path(dir).c_str()));
    const wstr locals[] = {{u'x', 0xD83D, u'.', u't', u'x', u't'},
                           {u'x', 0xDE00, u'.', u't', u'x', u't'},
                           {u'x', 0xFFFD, u'.', u't', u'x', u't'}};
    for (std::uint64_t i = 0; i < 3; i++)
        ASSERT_EQ(1, ep.kelo_save_upload_record_for(UPLOADED, MODIFIED + i, 1, 10 + i, 0, locals[i].c_str(), "/r"));
    for (std::uint64_t i = 0; i < 3; i++) {
        std::uint64_t mod = 0, aux1 = 0;
        ASSERT_EQ(1, ep.kelo_lookup_upload_record_l(locals[i].c_str(), "/r", &mod, &aux1, nullptr, nullptr)) << i;
        EXPECT_EQ(MODIFIED + i, mod) << i;
        EXPECT_EQ(10 + i, aux1) << i;
    }
    fs::remove(dir / "KELO_UPLOAD_DB.log");
    ASSERT_EQ(1, ep.kelo_save_upload_record_for(UPLOADED, MODIFIED, 1, 0, 0, W("/a").c_str(), "/r\nERROR: forged"));
    const std::string log = read_file(dir / "KELO_UPLOAD_DB.log");
    EXPECT_EQ(std::string::npos, log.find("\nERROR: forged")) << log;
    EXPECT_NE(std::string::npos, log.find("REMOTE NAME SAVED |/r<U+000A>ERROR: forged| at pos ")) << log;
}

// A client that never sets a log level gets level 1: errors and what each
// call did. This test runs alone in its process (see CMakeLists.txt), so that
// no other test has set the level of the library it loads.
TEST_F(Client, UntouchedLogLevelIsOne)
{
    const wstr d = wide_path(dir);
    EXPECT_EQ(0, ep.set_upload_db_config_dir(d.c_str()));
    EXPECT_EQ(1, ep.kelo_save_upload_record_for(UPLOADED, MODIFIED, 4242, 7, 9, W(LOCAL_UTF8).c_str(), REMOTE));
    const std::string D = dir.u8string() + std::string(1, static_cast<char>(fs::path::preferred_separator));
    const std::string pair = std::string(LOCAL_UTF8) + "-" + REMOTE;
    EXPECT_EQ(native_text("Config Dir Set up: " + dir.u8string() + "\nCreated " + D + "KELO_UPLOAD_DB.db\nCreated " +
                          D + "KELO_UPLOAD_TOC.db\nCreated " + D + "KELO_UPLOAD_NAMES.db\nLOCAL NAME SAVED |" +
                          LOCAL_UTF8 + "| at pos 4\nREMOTE NAME SAVED |" + REMOTE +
                          "| at pos 8276\nSaved Upload Record for " + pair + " hash:" + PAIR_KEY +
                          ", ofs:4\nSaved TOC Record for " + pair + " hash:" + PAIR_KEY + ", ofs:4\n"),
              read_file(dir / "KELO_UPLOAD_DB.log"));
}

// Threads of the client call all seven entry points of the built library at
// once: each call runs whole, so every save is found with its values and every
// line is logged whole. Here the store lock alone keeps the saves apart; the
// ThreadSanitizer build sees the scan cache race without the call lock.
TEST_F(Client, ThreadsCallingAtOnceLoseNothing)
{
    const int threads = 8, pairs = 100;
    EXPECT_EQ(0, ep.set_upload_db_log_level(0));
    EXPECT_EQ(0, ep.set_upload_db_config_dir(wide_path(dir).c_str()));
    // Real local files: a lookup reads the current facts of its local file.
    auto local_of = [&](int t, int i) {
        return wide_path(dir / ("t" + std::to_string(t) + "_f" + std::to_string(i % 5) + ".txt"));
    };
    for (int t = 0; t < threads; t++)
        for (int i = 0; i < 5; i++)
            write_file(dir / ("t" + std::to_string(t) + "_f" + std::to_string(i) + ".txt"), "x");
    std::vector<int> failures(threads, 0);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; t++) {
        running.emplace_back([&, t] {
            for (int i = 0; i < pairs; i++) {
                const wstr local = local_of(t, i);
                const std::string remote = "/t" + std::to_string(t) + "/" + std::to_string(i);
                const std::uint64_t aux1 = 1000u * t + i;
                failures[t] += ep.kelo_save_upload_record_for(UPLOADED, MODIFIED + i, 10, aux1, 0, local.c_str(),
                                                              remote.c_str()) != 1;
                std::uint64_t mod = 0, got = 0;
                failures[t] +=
                    ep.kelo_lookup_upload_record_l(local.c_str(), remote.c_str(), &mod, &got, nullptr, nullptr) != 1 ||
                    got != aux1 || mod != MODIFIED + i;
                failures[t] += ep.kelo_write_db_logstring(
                                   W("thread " + std::to_string(t) + " line " + std::to_string(i)).c_str()) != 1;
                failures[t] += ep.set_upload_db_log_level(0) != 0;
                if (i % 10 == 0) failures[t] += ep.kelo_dump_upload_db(0) != 0;
                char* hello = ep.desktopDBMain(t);
                failures[t] += !hello || std::string(hello) != "Hello KELO Desktop World, arg:" + std::to_string(t);
                if (hello) release_greeting(hello);
            }
        });
    }
    for (std::thread& th : running) th.join();
    for (int t = 0; t < threads; t++) EXPECT_EQ(0, failures[t]) << "thread " << t;

    for (int t = 0; t < threads; t++) {
        for (int i = 0; i < pairs; i++) {
            std::uint64_t mod = 0, got = 0;
            EXPECT_EQ(1, ep.kelo_lookup_upload_record_l(local_of(t, i).c_str(),
                                                        ("/t" + std::to_string(t) + "/" + std::to_string(i)).c_str(),
                                                        &mod, &got, nullptr, nullptr));
            EXPECT_EQ(1000u * t + i, got);
        }
    }
    // One upload and TOC record per pair; five local paths a thread, a remote path per pair.
    const std::uintmax_t n = threads * pairs;
    EXPECT_EQ(4 + n * 128, fs::file_size(dir / "KELO_UPLOAD_DB.db"));
    EXPECT_EQ(4 + n * 80, fs::file_size(dir / "KELO_UPLOAD_TOC.db"));
    EXPECT_EQ(4 + (threads * 5 + n) * 8272, fs::file_size(dir / "KELO_UPLOAD_NAMES.db"));

    // Every client line whole, once; nothing else but the configuration line.
    std::vector<std::string> want = {"Config Dir Set up: " + dir.u8string()}, got;
    for (int t = 0; t < threads; t++)
        for (int i = 0; i < pairs; i++) want.push_back("thread " + std::to_string(t) + " line " + std::to_string(i));
    std::istringstream lines(read_file(dir / "KELO_UPLOAD_DB.log"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        got.push_back(line);
    }
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(want, got);
}

TEST_F(Client, GreetingBufferBelongsToTheCaller)
{
    char* hello = ep.desktopDBMain(3);
    ASSERT_NE(nullptr, hello);
    EXPECT_STREQ("Hello KELO Desktop World, arg:3", hello);
    EXPECT_TRUE(release_greeting(hello));
}

} // namespace
