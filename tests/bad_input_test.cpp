// Bad input at every entry point: a clear result and log line, never a crash.
// Paths at and one past each length limit, characters that text conversion
// and message formatting could trip over, configuration directories that
// cannot hold a store, and store files that are not regular files.
#include "log/log.h"
#include "platform/platform.h"
#include "store_test_util.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Fixture for the tests below. store_created is true as soon as one of the three store files
// exists, so a refused save can be shown to have left none of them; the log file does not count,
// since a refusal writes to it.
class BadInput : public Store {
  protected:
    bool store_created() const { return fs::exists(db()) || fs::exists(toc()) || fs::exists(names()); }
};

// The bytes within MOD differ from one another, as do those of AUX1, so a swapped byte order or a
// mix-up of the two fields would show when files and looked-up values are compared.
const std::uint64_t MOD = 0x0102030405060708ULL, SIZE = 99, AUX1 = 0xA1A2A3A4A5A6A7A8ULL;

// n counts repetitions of unit, not bytes, and unit may be several code units long. repeat(EURO,
// 1365) is 1365 wide characters but 4095 bytes once turned into UTF-8, which is how the limit is
// reached with a short wide string.
wstr repeat(const wstr& unit, std::size_t n)
{
    wstr out;
    for (std::size_t i = 0; i < n; i++) out += unit;
    return out;
}
std::string repeat(const std::string& unit, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; i++) out += unit;
    return out;
}

const wstr EURO(1, static_cast<kelo_wide>(0x20AC));                                 // 3 UTF-8 bytes
const wstr GRIN = {static_cast<kelo_wide>(0xD83D), static_cast<kelo_wide>(0xDE00)}; // U+1F600, 4 bytes
const wstr LAST = {static_cast<kelo_wide>(0xDBFF), static_cast<kelo_wide>(0xDFFF)}; // U+10FFFF
// Halves of a surrogate pair, which have no valid UTF-8 form on their own. The log shows each as
// the replacement character EF BF BD, while keys are made from ED A0 80 for the high one and ED B0
// 80 for the low one.
const wstr LONE_HIGH(1, static_cast<kelo_wide>(0xD800)), LONE_LOW(1, static_cast<kelo_wide>(0xDC00));

// One path pair at or just past a limit. shown_local stays empty in the refused rows, where the
// expected log is built from local itself.
struct length_case {
    const char* what;
    wstr local;
    std::string shown_local; // as UTF-8 in the log
    std::string remote;
    const char* refusal; // null: saved and found
};

TEST_F(BadInput, PathsAtTheirLengthLimitAreSavedAndOneUnitMoreIsRefused)
{
    // The key text is local, a hyphen and remote. With "/l" that is 2 + 1 + 8188 = 8191 bytes, the
    // most that is accepted, and 8189 gives 8192, which is refused.
    const std::string r8188(8188, 'r'), r8189(8189, 'r');
    // The local limit counts UTF-8 bytes: 1365 three-byte characters make 4095 and pass, and one
    // "a" more is refused. A four-byte character after 4091 letters ends at 4095, after 4092 at
    // 4096, where the path must be refused whole rather than cut.
    const length_case cases[] = {
        {"local of 4095 ASCII bytes", wstr(4095, u'a'), std::string(4095, 'a'), "/r", nullptr},
        {"local of 4096 ASCII bytes", wstr(4096, u'a'), "", "/r",
         "ERROR: kelo_path_hash: local path longer than 4095 UTF-8 bytes, no key\n"},
        {"local of 1365 three-byte characters", repeat(EURO, 1365), repeat("\xE2\x82\xAC", 1365), "/r", nullptr},
        {"one three-byte character more", repeat(EURO, 1365) + wstr(KELO_W("a")), "", "/r",
         "ERROR: kelo_path_hash: local path longer than 4095 UTF-8 bytes, no key\n"},
        {"four-byte character ending at 4095", wstr(4091, u'a') + GRIN, std::string(4091, 'a') + "\xF0\x9F\x98\x80",
         "/r", nullptr},
        {"four-byte character ending at 4096", wstr(4092, u'a') + GRIN, "", "/r",
         "ERROR: kelo_path_hash: local path longer than 4095 UTF-8 bytes, no key\n"},
        {"pair text of 8191 bytes", wstr(KELO_W("/l")), "/l", r8188, nullptr},
        {"pair text of 8192 bytes", wstr(KELO_W("/l")), "/l", r8189,
         "ERROR: kelo_path_hash: path pair longer than 8191 bytes, no key\n"},
    };
    for (const length_case& c : cases) {
        reset_store();
        int saved = kelo_save_upload_record_for(1, MOD, SIZE, AUX1, 5, c.local.c_str(), c.remote.c_str());
        std::uint64_t mod = 0, aux1 = 0;
        if (c.refusal) {
            EXPECT_EQ(0, saved) << c.what;
            // The log holds the refusal and nothing else: the key is made before any store file is
            // created, or "Created" lines would stand here too.
            EXPECT_EQ(native_text(c.refusal), log()) << c.what;
            EXPECT_FALSE(store_created()) << c.what;
            clear_log();
            // The lookup works out the key again, so the refusal is logged a second time. It then
            // goes on with an empty key, which is why nothing follows "hash:" in the last line.
            EXPECT_EQ(0, kelo_lookup_upload_record_l(c.local.c_str(), c.remote.c_str(), &mod, &aux1, nullptr, nullptr))
                << c.what;
            // Without a key there is nothing to look for.
            EXPECT_EQ(native_text(std::string(c.refusal) +
                                  "ERROR: kelo_offset_for_hash: NULL hash code, lookup failed\n"
                                  "NO RECORD FOR " +
                                  U8(c.local) + " ==> " + c.remote + ", hash:\n"),
                      log())
                << c.what;
            continue;
        }
        const std::string k = text_key(c.shown_local + "-" + c.remote);
        EXPECT_EQ(1, saved) << c.what;
        // The 4 and 8276 are the positions of the two name records. The first follows the 4-byte
        // magic and the second starts 8272 bytes later in each accepted row, so a name record's
        // size does not depend on its path's length.
        EXPECT_EQ(MAGIC + upload_rec(k, 1, MOD, SIZE, AUX1, 5, 4, 8276), read_file(db())) << c.what;
        // The local path is kept as UTF-16 and the remote path as its own bytes with a zero after
        // them. Each name record has the key of its single path, not that of the pair.
        EXPECT_EQ(MAGIC + name_rec(0, text_key(c.shown_local), utf16le(c.local)) +
                      name_rec(1, text_key(c.remote), c.remote + zeros(1)),
                  read_file(names()))
            << c.what;
        EXPECT_NE(std::string::npos, log().find(native_text("Saved Upload Record for " + c.shown_local + "-" +
                                                            c.remote + " hash:" + k + ", ofs:4\n")))
            << c.what;
        EXPECT_EQ(1, kelo_lookup_upload_record_l(c.local.c_str(), c.remote.c_str(), &mod, &aux1, nullptr, nullptr))
            << c.what;
        EXPECT_EQ(MOD, mod) << c.what;
        EXPECT_EQ(AUX1, aux1) << c.what;
    }
}

// One path pair in up to three spellings: the units passed in, the text shown in the log and dump,
// and the text the key is made of. An empty key_local means the key uses shown_local.
struct text_case {
    const char* what;
    wstr local;
    std::string shown_local; // as UTF-8 in the log and the dump
    std::string remote;
    std::string shown_remote;
    std::string key_local; // what keys are made of, where it is not shown_local
};

TEST_F(BadInput, UnusualCharactersAreStoredExactlyAndFoundAgain)
{
    // The first row would break a place that took a path for a format string. The surrogate rows
    // have text that is shown the same way for different paths, which is why their keys need
    // spellings of their own.
    const text_case cases[] = {
        {"format directives", wstr(KELO_W("/x/%s%d%n%%%S%llu.txt")), "/x/%s%d%n%%%S%llu.txt", "/r/%s%S%lu%n%",
         "/r/%s%S%lu%n%", ""},
        {"non-BMP characters", wstr(KELO_W("/x/")) + GRIN + wstr(KELO_W("/")) + LAST,
         "/x/\xF0\x9F\x98\x80/\xF4\x8F\xBF\xBF", "/r/\xF0\x9F\x98\x80", "/r/\xF0\x9F\x98\x80", ""},
        // Keys keep an unpaired surrogate's own three bytes.
        {"unpaired high surrogate", wstr(KELO_W("/x/a")) + LONE_HIGH + wstr(KELO_W("b")),
         "/x/a\xEF\xBF\xBD"
         "b",
         "/r", "/r",
         "/x/a\xED\xA0\x80"
         "b"},
        {"unpaired low surrogate at the end", wstr(KELO_W("/x/a")) + LONE_LOW, "/x/a\xEF\xBF\xBD", "/r", "/r",
         "/x/a\xED\xB0\x80"},
        {"surrogates in the wrong order", wstr(KELO_W("/x/")) + LONE_LOW + LONE_HIGH, "/x/\xEF\xBF\xBD\xEF\xBF\xBD",
         "/r", "/r", "/x/\xED\xB0\x80\xED\xA0\x80"},
        {"remote bytes that are not UTF-8", wstr(KELO_W("/x/a")), "/x/a", "/r/\xFF\xC3", "/r/\xEF\xBF\xBD\xEF\xBF\xBD",
         ""},
    };
    for (const text_case& c : cases) {
        reset_store();
        ASSERT_EQ(1, kelo_save_upload_record_for(1, MOD, SIZE, AUX1, 5, c.local.c_str(), c.remote.c_str())) << c.what;
        // The key is that of the UTF-8 text; the names file keeps the path's
        // own UTF-16 units and the remote path's own bytes.
        const std::string key_local = c.key_local.empty() ? c.shown_local : c.key_local;
        // The remote path enters the key as raw bytes: for FF C3 the log shows two replacement
        // characters, but the key is that of the two original bytes. Paths that look alike in the
        // log can so have different keys.
        const std::string k = text_key(key_local + "-" + c.remote);
        EXPECT_EQ(MAGIC + upload_rec(k, 1, MOD, SIZE, AUX1, 5, 4, 8276), read_file(db())) << c.what;
        EXPECT_EQ(MAGIC + name_rec(0, text_key(key_local), utf16le(c.local)) +
                      name_rec(1, text_key(c.remote), c.remote + zeros(1)),
                  read_file(names()))
            << c.what;
        // The whole log is compared, which fixes the order of a first save: the three files are
        // created, both names are stored, then the upload record, and the TOC record last. A TOC
        // record thus points to an upload record already written.
        EXPECT_EQ(native_text("Created " + shown("KELO_UPLOAD_DB.db") + "\n" + "Created " +
                              shown("KELO_UPLOAD_TOC.db") + "\n" + "Created " + shown("KELO_UPLOAD_NAMES.db") + "\n" +
                              "LOCAL NAME SAVED |" + c.shown_local + "| at pos 4\n" + "REMOTE NAME SAVED |" +
                              c.shown_remote + "| at pos 8276\n" + "Saved Upload Record for " + c.shown_local + "-" +
                              c.shown_remote + " hash:" + k + ", ofs:4\n" + "Saved TOC Record for " + c.shown_local +
                              "-" + c.shown_remote + " hash:" + k + ", ofs:4\n"),
                  log())
            << c.what;

        clear_log();
        std::uint64_t mod = 0, aux1 = 0;
        EXPECT_EQ(1, kelo_lookup_upload_record_l(c.local.c_str(), c.remote.c_str(), &mod, &aux1, nullptr, nullptr))
            << c.what;
        EXPECT_EQ(AUX1, aux1) << c.what;
        // The local path names no real file. The lookup logs that it could not open it and returns
        // 1 all the same, because the record was found.
        EXPECT_EQ(native_text("RECORD FOUND " + c.shown_local + " ==> " + c.shown_remote + ", hash:|" + k +
                              "| at ofs 4\n" + "ERROR: kelo_get_local_file_info could not open " + c.shown_local +
                              "\n"),
                  log())
            << c.what;

        // The dump returns 0 here and also where it fails in the tests below, so the comparison of
        // the dump file is what proves that it worked.
        EXPECT_EQ(0, kelo_dump_upload_db(0));
        EXPECT_EQ(native_text("TOC DUMP:\nHASH:|" + k + "|, ofs:4\nDB DUMP:\nFile: " + c.shown_local + " ==> " +
                              c.shown_remote + " ofs:4, mod:1831-2-20 9:26, siz:99, uploaded at:1601-1-1 0:0\n"),
                  read_file(dump()))
            << c.what;
    }
}

#ifndef _WIN32
// The system's text for an errno value, as the log shows it after a colon.
std::string sys_text(int e)
{
    return std::strerror(e);
}

// A line that went to standard error because the log file could not be
// opened: the open's own report first, then the line.
std::string via_stderr(int log_errno, const std::string& line)
{
    // Each line tries the log file again, so a call that logs three lines leaves three such
    // reports, one before each line.
    return "ERROR: kelo_write_db_log Cannot open Log file\n:" + sys_text(log_errno) + "\n" + line;
}
#endif

struct dir_case {
    const char* what;
    const char* name; // inside the test directory
    bool make_file;   // a regular file where the directory should be
    int log_errno;    // why the log cannot be opened there
    int toc_errno;    // why the dump cannot open the TOC file there
};

TEST_F(BadInput, ConfigurationDirectoryThatCannotHoldTheStoreFailsEveryCall)
{
    const dir_case cases[] = {
        {"directory that does not exist", "missing", false, ENOENT, ENOENT},
        {"regular file instead of a directory", "plain", true, ENOTDIR, ENOTDIR},
    };
    const wstr l = make_local("a.txt", "contents");
    for (const dir_case& c : cases) {
        const fs::path d = dir / c.name;
        if (c.make_file) write_file(d, "x");
        // Captured before the directory is set, because that call already logs a line and the log
        // file would lie in the unusable directory.
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, set_upload_db_config_dir(wide_path(d).c_str())) << c.what;
        EXPECT_EQ(0, kelo_save_upload_record_for(1, MOD, SIZE, AUX1, 5, l.c_str(), "/r")) << c.what;
        // 7 stands for the caller's own value: a failed lookup must leave it untouched.
        std::uint64_t mod = 7;
        EXPECT_EQ(0, kelo_lookup_upload_record_l(l.c_str(), "/r", &mod, nullptr, nullptr, nullptr)) << c.what;
        EXPECT_EQ(7u, mod) << c.what;
        EXPECT_EQ(0, kelo_dump_upload_db(0)) << c.what;
        EXPECT_EQ(0, kelo_write_db_logstring(KELO_W("client line"))) << c.what;
        std::string err = testing::internal::GetCapturedStderr();
#ifndef _WIN32
        const std::string D = U8(wide_path(d)), sep(1, static_cast<char>(plat_os.separator)), k = pair_key(l, "/r");
        // The last report has no line after it. kelo_write_db_logstring does not print the
        // client's text on standard error; it reports the open and tells the caller by returning
        // 0.
        EXPECT_EQ(via_stderr(c.log_errno, "Config Dir Set up: " + D + "\n") +
                      via_stderr(c.log_errno, "ERROR: Cannot open " + D + sep + "KELO_UPLOAD_DB.db\n") +
                      via_stderr(c.log_errno, "Bad upload_db_fd!\n") +
                      via_stderr(c.log_errno, "NO RECORD FOR " + U8(l) + " ==> /r, hash:" + k + "\n") +
                      via_stderr(c.log_errno,
                                 "ERROR: kelo_dump_upload_db: Cannot open TOC File\n:" + sys_text(c.toc_errno) + "\n") +
                      "ERROR: kelo_write_db_log Cannot open Log file\n:" + sys_text(c.log_errno) + "\n",
                  err)
            << c.what;
#else
        EXPECT_NE(std::string::npos, err.find("Bad upload_db_fd!")) << c.what;
#endif
        // Nothing was created, not even the directory.
        EXPECT_EQ(c.make_file, fs::exists(d)) << c.what;
        EXPECT_FALSE(fs::is_directory(d)) << c.what;
    }
}

TEST_F(BadInput, ConfigurationDirectoryThatIsNotWritableFailsTheSave)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits";
#else
    if (geteuid() == 0) GTEST_SKIP() << "running as root: permission bits do not stop root";
    const fs::path d = dir / "read_only";
    fs::create_directories(d);
    // Read and enter, but no write: the directory is found, and creating a file in it fails with
    // EACCES.
    fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec);
    const wstr l = make_local("a.txt", "contents");
    const std::string D = U8(wide_path(d));
    testing::internal::CaptureStderr();
    set_upload_db_config_dir(wide_path(d).c_str());
    EXPECT_EQ(0, kelo_save_upload_record_for(1, MOD, SIZE, AUX1, 5, l.c_str(), "/r"));
    std::string err = testing::internal::GetCapturedStderr();
    // Deleting files from a directory needs write permission on it, so the rights return before
    // the checks and whatever a failed test left there can still be removed.
    fs::permissions(d, fs::perms::owner_all);
    EXPECT_EQ(via_stderr(EACCES, "Config Dir Set up: " + D + "\n") +
                  via_stderr(EACCES, "ERROR: Cannot open " + D + "/KELO_UPLOAD_DB.db\n") +
                  via_stderr(EACCES, "Bad upload_db_fd!\n"),
              err);
    EXPECT_TRUE(fs::is_empty(d));
#endif
}

// What save, lookup and dump do when one file is of the wrong kind. The logs are functions because
// the directory, the local path, the key and the system's text become known at run time.
struct directory_case {
    const char* file; // the store file (or the dump) that is not a regular file
    int saved, found;
    // The log of the save, the lookup and the dump, given the directory, the
    // local path and the pair's key as the log shows them.
    std::function<std::string(const std::string&D, const std::string&L, const std::string&K)> save_log, lookup_log,
        dump_log;
};

#ifndef _WIN32
// What stands where a store file or the dump should be: none is a regular
// file, and none may hold a call (a FIFO would block an open or read it
// forever; /dev/zero never ends).
struct odd_kind {
    const char* what;
    void (*make)(const fs::path& p);
    const char* refusal; // the system's text for a refused stream
};

const odd_kind odd_kinds[] = {
    {"directory", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
    {"FIFO", [](const fs::path& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0666)); }, "No such device or address"},
    // Refused as a link, before what it names is looked at.
    {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
     "Too many levels of symbolic links"},
};
#endif

TEST_F(BadInput, StoreFileThatIsNotARegularFileFailsClearly)
{
#ifdef _WIN32
    GTEST_SKIP() << "the system texts in the dump's lines are POSIX's";
#else
    // Some of the dump_log functions below hold why by reference. The loop sets it anew for each
    // kind, so one table serves all kinds; a copy would stay empty, as it is when the table is
    // built.
    std::string why;
    auto saved_lines = [](const std::string& L, const std::string& K) {
        return "Saved Upload Record for " + L + "-/r hash:" + K + ", ofs:4\n";
    };
    auto names_lines = [](const std::string& D, const std::string& L) {
        return "Created " + D + "/KELO_UPLOAD_NAMES.db\nLOCAL NAME SAVED |" + L + "| at pos 4\n" +
               "REMOTE NAME SAVED |/r| at pos 8276\n";
    };
    const directory_case cases[] = {
        {"KELO_UPLOAD_DB.db", 0, 0,
         [](const std::string& D, const std::string&, const std::string&) {
             return "ERROR: Cannot open " + D + "/KELO_UPLOAD_DB.db\nBad upload_db_fd!\n";
         },
         // A directory is not opened even for reading: the store lock of
         // the lookup cannot be taken, nor the dump's, which needs the DB
         // file open for writing.
         [](const std::string& D, const std::string&, const std::string&) {
             return "ERROR: Cannot open " + D + "/KELO_UPLOAD_DB.db\n";
         },
         [](const std::string& D, const std::string&, const std::string&) {
             return "ERROR: Cannot open " + D + "/KELO_UPLOAD_DB.db\n";
         }},
        // Without its TOC record an upload record could never be found: the
        // save fails before it writes one.
        {"KELO_UPLOAD_TOC.db", 0, 0,
         [&](const std::string& D, const std::string&, const std::string&) {
             // The scan could not open it: the save stops there.
             return "Created " + D + "/KELO_UPLOAD_DB.db\nERROR: Cannot open " + D + "/KELO_UPLOAD_TOC.db\n";
         },
         [](const std::string& D, const std::string& L, const std::string& K) {
             return "ERROR: Cannot open " + D + "/KELO_UPLOAD_TOC.db\nNO RECORD FOR " + L + " ==> /r, hash:" + K + "\n";
         },
         [&](const std::string&, const std::string&, const std::string&) {
             return "ERROR: kelo_dump_upload_db: Cannot open TOC File\n:" + why + "\n";
         }},
        // Without its name records the record would name no paths: the save
        // fails before it writes an upload or TOC record, so that a retry
        // stores the paths.
        {"KELO_UPLOAD_NAMES.db", 0, 0,
         [&](const std::string& D, const std::string&, const std::string&) {
             return "Created " + D + "/KELO_UPLOAD_DB.db\nCreated " + D + "/KELO_UPLOAD_TOC.db\n" +
                    "ERROR: Cannot open " + D + "/KELO_UPLOAD_NAMES.db\n";
         },
         [](const std::string&, const std::string& L, const std::string& K) {
             return "NO RECORD FOR " + L + " ==> /r, hash:" + K + "\n";
         },
         [&](const std::string&, const std::string&, const std::string&) {
             return "ERROR: kelo_dump_upload_db: Cannot open Names File\n:" + why + "\n";
         }},
        {"KELO_UPLOAD_DB.txt", 1, 1,
         [&](const std::string& D, const std::string& L, const std::string& K) {
             // KELO_UPLOAD_DB.txt is the dump's output. Save and lookup do not depend on it, so
             // both succeed and the dump alone fails.
             return "Created " + D + "/KELO_UPLOAD_DB.db\nCreated " + D + "/KELO_UPLOAD_TOC.db\n" + names_lines(D, L) +
                    saved_lines(L, K) + "Saved TOC Record for " + L + "-/r hash:" + K + ", ofs:4\n";
         },
         [](const std::string&, const std::string& L, const std::string& K) {
             return "RECORD FOUND " + L + " ==> /r, hash:|" + K + "| at ofs 4\n";
         },
         [&](const std::string&, const std::string&, const std::string&) {
             return "ERROR: kelo_dump_upload_db: Cannot open output file!\n:" + why + "\n";
         }},
    };
    const wstr l = make_local("a.txt", "contents");
    const std::string D = U8(wide_path(dir)), L = U8(l), K = pair_key(l, "/r");
    for (const odd_kind& kind : odd_kinds)
        for (const directory_case& c : cases) {
            reset_store();
            kind.make(file(c.file));
            why = kind.refusal;
            // symlink_status looks at the link itself; status would follow it and report the
            // device. Compared again at the end, it shows that no call removed the odd entry or
            // put a regular file in its place.
            const fs::file_status before = fs::symlink_status(file(c.file));
            EXPECT_EQ(c.saved, kelo_save_upload_record_for(1, MOD, SIZE, AUX1, 5, l.c_str(), "/r"))
                << kind.what << " " << c.file;
            EXPECT_EQ(c.save_log(D, L, K), log()) << kind.what << " " << c.file;
            clear_log();
            std::uint64_t mod = 0;
            EXPECT_EQ(c.found, kelo_lookup_upload_record_l(l.c_str(), "/r", &mod, nullptr, nullptr, nullptr))
                << kind.what << " " << c.file;
            EXPECT_EQ(c.found ? MOD : 0u, mod) << kind.what << " " << c.file;
            EXPECT_EQ(c.lookup_log(D, L, K), log()) << kind.what << " " << c.file;
            clear_log();
            EXPECT_EQ(0, kelo_dump_upload_db(0)) << kind.what << " " << c.file;
            EXPECT_EQ(c.dump_log(D, L, K), log()) << kind.what << " " << c.file;
            EXPECT_EQ(before.type(), fs::symlink_status(file(c.file)).type()) << kind.what << " " << c.file;
        }
#endif
}

struct log_kind {
    const char* what;
    void (*make)(const fs::path& p);
    bool reader; // another process holds the FIFO open for reading
    int log_errno;
};

TEST_F(BadInput, LogFileThatIsNotARegularFileSendsEveryLineToStandardError)
{
#ifdef _WIN32
    GTEST_SKIP() << "the system's error text differs; the fall-back itself is the log tests' concern";
#else
    auto fifo = [](const fs::path& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0666)); };
    // A FIFO opened for writing without blocking gives ENXIO by itself when nobody reads it. With
    // a reader such an open would succeed, so the same error in the third row shows that the kind
    // of file is checked as well.
    const log_kind kinds[] = {
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, false, EISDIR},
        {"FIFO", fifo, false, ENXIO},
        {"FIFO with a reader", fifo, true, ENXIO},
    };
    const wstr l = make_local("a.txt", "contents");
    const std::string D = U8(wide_path(dir)), L = U8(l), K = pair_key(l, "/r");
    for (const log_kind& kind : kinds) {
        reset_store();
        fs::remove_all(file("KELO_UPLOAD_DB.log"));
        kind.make(file("KELO_UPLOAD_DB.log"));
        // Without O_NONBLOCK this open would wait for a writer and the test would hang.
        int reader = kind.reader ? open(file("KELO_UPLOAD_DB.log").c_str(), O_RDONLY | O_NONBLOCK) : -1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(1, kelo_save_upload_record_for(1, MOD, SIZE, AUX1, 5, l.c_str(), "/r")) << kind.what;
        EXPECT_EQ(0, kelo_write_db_logstring(KELO_W("client line"))) << kind.what;
        std::string err = testing::internal::GetCapturedStderr();
        std::string expected;
        for (const std::string& line :
             {"Created " + D + "/KELO_UPLOAD_DB.db\n", "Created " + D + "/KELO_UPLOAD_TOC.db\n",
              "Created " + D + "/KELO_UPLOAD_NAMES.db\n", "LOCAL NAME SAVED |" + L + "| at pos 4\n",
              std::string("REMOTE NAME SAVED |/r| at pos 8276\n"),
              "Saved Upload Record for " + L + "-/r hash:" + K + ", ofs:4\n",
              "Saved TOC Record for " + L + "-/r hash:" + K + ", ofs:4\n"})
            expected += via_stderr(kind.log_errno, line);
        expected += "ERROR: kelo_write_db_log Cannot open Log file\n:" + sys_text(kind.log_errno) + "\n";
        EXPECT_EQ(expected, err) << kind.what;
        // The 4-byte header and one record of 128 bytes: the save stored the record once and in
        // full, although none of its log lines reached the log.
        EXPECT_EQ(std::size_t(4 + 128), fs::file_size(db())) << kind.what;
        if (reader >= 0) {
            char c;
            // 0 is end of file: no data is waiting and no writer holds the FIFO. With data the
            // read would return 1, and with a writer still connected -1.
            EXPECT_EQ(0, read(reader, &c, 1)) << kind.what; // nothing was written to it
            close(reader);
        }
    }
    // Ties the literal texts of odd_kinds to the errno values used here.
    EXPECT_EQ("Is a directory", sys_text(EISDIR));
    EXPECT_EQ("No such device or address", sys_text(ENXIO));
#endif
}

TEST_F(BadInput, LogLinkedToDevNullTakesEveryLine)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX devices";
#else
    fs::remove_all(file("KELO_UPLOAD_DB.log"));
    // A link is refused in the place of a store file, but for the log one to /dev/null is
    // followed, and the lines are discarded there.
    fs::create_symlink("/dev/null", file("KELO_UPLOAD_DB.log"));
    const wstr l = make_local("a.txt", "contents");
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, kelo_save_upload_record_for(1, MOD, SIZE, AUX1, 5, l.c_str(), "/r"));
    EXPECT_EQ(1, kelo_write_db_logstring(KELO_W("client line")));
    EXPECT_EQ(1, kelo_write_db_log(0, KELO_W("ERROR: a line\n")));
    EXPECT_EQ(0, kelo_dump_upload_db(0));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(fs::is_symlink(file("KELO_UPLOAD_DB.log")));
    // Each of the four outputs may be null when the caller just wants to know whether a record
    // exists.
    EXPECT_EQ(1, kelo_lookup_upload_record_l(l.c_str(), "/r", nullptr, nullptr, nullptr, nullptr));
#endif
}

struct number_case {
    int level;
    bool level0_written, level1_written;
};

TEST_F(BadInput, ExtremeNumbersAreTakenAsTheyAre)
{
    // INT_MIN and INT_MAX must appear in full in the text. The string is copied for the comparison
    // before release_greeting gives the buffer back, since it may not be read after that.
    for (int arg : {INT_MIN, -1, 0, INT_MAX}) {
        char* text = desktopDBMain(arg);
        ASSERT_NE(nullptr, text);
        EXPECT_EQ("Hello KELO Desktop World, arg:" + std::to_string(arg), std::string(text));
        EXPECT_TRUE(release_greeting(text));
    }
    // The lowest level silences even the level-0 error, and the highest lets both lines through.
    const number_case cases[] = {{INT_MIN, false, false}, {INT_MAX, true, true}};
    const wstr l = make_local("a.txt", "contents");
    for (const number_case& c : cases) {
        reset_store();
        EXPECT_EQ(c.level, set_upload_db_log_level(c.level));
        // A level-0 failure and a level-1 finding.
        EXPECT_EQ(0, kelo_save_upload_record_for(1, MOD, SIZE, AUX1, 5, l.c_str(), ""));
        EXPECT_EQ(0, kelo_lookup_upload_record_l(l.c_str(), "/r", nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(native_text(
                      std::string(c.level0_written ? "ERROR: NULL Remote Path, save_upload_record failed\n" : "") +
                      (c.level1_written ? "NO RECORD FOR " + U8(l) + " ==> /r, hash:" + pair_key(l, "/r") + "\n" : "")),
                  log())
            << c.level;
    }
    EXPECT_EQ(0, kelo_dump_upload_db(INT_MIN));
    EXPECT_EQ(0, kelo_dump_upload_db(INT_MAX));
}

struct null_case {
    const char* what;
    const kelo_wide* local;
    const char* remote;
    std::string log; // given the stored pair's local path
};

TEST_F(BadInput, NullPathsInALookupFindNothingAndSaySo)
{
    const wstr l = make_local("a.txt", "contents");
    // A record for this local path and "/r" exists, so a null or empty path wrongly matched to it
    // would return 1.
    ASSERT_EQ(1, kelo_save_upload_record_for(1, MOD, SIZE, AUX1, 5, l.c_str(), "/r"));
    const std::string L = U8(l), local_key = text_key(L);
    // A null remote gives the key of the local text alone, while an empty one still adds the
    // hyphen, so the last two rows have different keys.
    const null_case cases[] = {
        {"null local", nullptr, "/r",
         "ERROR: kelo_offset_for_hash: NULL hash code, lookup failed\nNO RECORD FOR (null) ==> /r, hash:\n"},
        {"null both", nullptr, nullptr,
         "ERROR: kelo_offset_for_hash: NULL hash code, lookup failed\nNO RECORD FOR (null) ==> (null), hash:\n"},
        // The key of the local path alone, which no TOC record holds.
        {"null remote", l.c_str(), nullptr, "NO RECORD FOR " + L + " ==> (null), hash:" + local_key + "\n"},
        {"empty remote", l.c_str(), "", "NO RECORD FOR " + L + " ==> , hash:" + text_key(L + "-") + "\n"},
    };
    for (const null_case& c : cases) {
        clear_log();
        // Distinct values, so a failed lookup that wrote to the first or last output would be
        // noticed.
        std::uint64_t v[4] = {1, 2, 3, 4};
        EXPECT_EQ(0, kelo_lookup_upload_record_l(c.local, c.remote, &v[0], &v[1], &v[2], &v[3])) << c.what;
        EXPECT_EQ(1u, v[0]);
        EXPECT_EQ(4u, v[3]);
        EXPECT_EQ(native_text(c.log), log()) << c.what;
    }
    // A null line or template is refused without a trace.
    clear_log();
    EXPECT_EQ(0, kelo_write_db_logstring(nullptr));
    EXPECT_EQ("", log());
}

} // namespace
