// kelodb save and lookup agree with the library's own calls.
#include "plain_store.h"
#include "tool_support.h"

#include "store/store.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// 2009-03-03T16:05:09Z and 2010-01-01T00:00:00Z as file times.
const std::uint64_t T2009 = 128805699090000000ULL;
// File times count 100 ns units from 1601-01-01 UTC, so one second is 10000000 and half a second
// is 5000000. The tests below add such offsets to these two constants.
const std::uint64_t T2010 = 129067776000000000ULL;

class ToolSaveLookup : public ToolStore {
  protected:
    // The name is taken as UTF-8, whatever the locale. The returned path lies under the test's own
    // folder, so it names a real local file whose time and size the tool and the library can read.
    fs::path make_file(const std::string& name, const std::string& text)
    {
        fs::path p = dir / fs::u8path(name);
        write_file(p, text);
        return p;
    }
    // u8string() gives a std::string up to C++17. From C++20 on it gives std::u8string, and this
    // return would no longer compile.
    static std::string u8(const fs::path& p) { return p.u8string(); }
};

// Fetches the record through plain_find_record rather than through the tool, so a save is not
// judged by the tool's own lookup. The check inside is an EXPECT, since an ASSERT cannot be used
// in a function that returns a value. When nothing is found the test is marked failed and the
// caller goes on with whatever the zeroed buffer decodes to.
upload_record stored(const fs::path& local, const char* remote)
{
    unsigned char buf[UPLOAD_RECORD_SIZE] = {0};
    upload_record rec = {};
    EXPECT_EQ(1, plain_find_record(wide_path(local).c_str(), remote, buf));
    kelo_decode_upload_record(buf, &rec);
    return rec;
}

} // namespace

TEST_F(ToolSaveLookup, SaveIsWhatTheLibraryFinds)
{
    fs::path a = make_file("a.txt", "hello\n");
    // 1262304000 is 2010-01-01T00:00:00Z in Unix seconds, and the 500000000 ns become 5000000 file
    // time units. The upload time given below lies in 2009, so a save that mixed up the two times
    // would be noticed.
    set_mod_time(a, 1262304000, 500000000);
    // Options may follow the two paths here, while other tests put them first. The aux2 value is
    // 2^64 - 1, the largest that fits the field.
    tool_result r = kelodb({"save", "--dir", d(), u8(a), "/r/a.txt", "--upload-time", "2009-03-03T16:05:09Z", "--aux1",
                            "42", "--aux2", "18446744073709551615"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("saved " + u8(a) + " ==> /r/a.txt\n", r.out);
    EXPECT_EQ("", r.err);

    upload_record rec = stored(a, "/r/a.txt");
    EXPECT_EQ(T2009, rec.upload_time);
    EXPECT_EQ(T2010 + 5000000, rec.mod_time); // read from the file, as for a client passing 0
    EXPECT_EQ(6u, rec.file_size);
    EXPECT_EQ(42u, rec.aux1);
    EXPECT_EQ(18446744073709551615ULL, rec.aux2);
}

TEST_F(ToolSaveLookup, UploadTimeForms)
{
    fs::path a = make_file("a.txt", "x");
    // The rows cover a fraction of full precision, a leap day in a century year, the first second
    // after the file time epoch, and a bare number taken as a file time. Digits past the seventh
    // are cut, not rounded: .12345678 gives 1234567, where rounding would give 1234568.
    const struct {
        const char* text;
        std::uint64_t file_time;
    } cases[] = {
        {"2009-03-03T16:05:09Z", T2009},
        {"2009-03-03T16:05:09.1234567Z", T2009 + 1234567},
        {"2009-03-03T16:05:09.12345678Z", T2009 + 1234567}, // finer than 100 ns is dropped
        {"2000-02-29T23:59:59Z", 125963423990000000ULL},
        {"1601-01-01T00:00:01Z", 10000000ULL},
        {"128805699090000000", T2009},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each row saves the same pair of paths again, so the check below also needs the newest
        // save to be the one that is found.
        tool_result r = kelodb({"save", "--dir", d(), "--upload-time", c.text, u8(a), "/r"});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(c.file_time, stored(a, "/r").upload_time);
    }
}

TEST_F(ToolSaveLookup, LookupShowsStoredBesideCurrent)
{
    fs::path a = make_file("a.txt", "hello\n");
    set_mod_time(a, 1262304000, 500000000);
    // Stored: modified 2009-03-03T16:05:09.123Z; the file now says 2010.
    ASSERT_EQ(1, kelo_save_upload_record_for(T2009 + 36000000000ULL, T2009 + 1230000, 5, 99, 0, wide_path(a).c_str(),
                                             "/r/a.txt"));
    // The stored line carries only the modification time and aux1; the other values saved above do
    // not appear. Times are shown to the millisecond, so 1230000 units past the second print as
    // .123.
    tool_result r = kelodb({"lookup", "--dir", d(), u8(a), "/r/a.txt"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("local:    " + u8(a) + "\n" +
                  "remote:   /r/a.txt\n"
                  "stored:   mod 2009-03-03T16:05:09.123Z  aux1 99\n"
                  "current:  mod 2010-01-01T00:00:00.500Z  size 6\n"
                  "changed:  yes\n",
              r.out);

    // The raw members keep the full 100 ns value beside the readable one: T2009 + 1230000 is
    // 128805699091230000, and T2010 + 5000000 is 129067776005000000.
    r = kelodb({"lookup", "--json", "--dir", d(), u8(a), "/r/a.txt"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("{\"version\":1,\"command\":\"lookup\",\"found\":true,\"local\":\"" + u8(a) +
                  "\",\"remote\":\"/r/a.txt\","
                  "\"stored\":{\"mod_time\":\"2009-03-03T16:05:09.123Z\",\"mod_time_raw\":128805699091230000,"
                  "\"aux1\":99},"
                  "\"current\":{\"present\":true,\"mod_time\":\"2010-01-01T00:00:00.500Z\","
                  "\"mod_time_raw\":129067776005000000,\"size\":6},"
                  "\"changed\":true}\n",
              r.out);
}

TEST_F(ToolSaveLookup, LookupAgreesWithTheLibrary)
{
    fs::path a = make_file("a.txt", "some text");
    ASSERT_EQ(0, kelodb({"save", "--dir", d(), u8(a), "/r/a.txt", "--aux1", "7"}).status);
    std::uint64_t mod = 0, aux1 = 0, size = 0, cur = 0;
    // The library's answer is read first and the expected JSON is built from it, so the test holds
    // for whatever modification time the new file happens to get.
    ASSERT_EQ(1, kelo_lookup_upload_record_l(wide_path(a).c_str(), "/r/a.txt", &mod, &aux1, &size, &cur));
    tool_result r = kelodb({"lookup", "--json", "--dir", d(), u8(a), "/r/a.txt"});
    EXPECT_EQ(0, r.status);
    // Both the stored and the current object have a mod_time_raw, so the search includes what
    // follows it: aux1 ends the stored object, size ends the current one. The closing brace also
    // keeps 7 from matching a longer number such as 70.
    EXPECT_NE(std::string::npos, r.out.find(",\"mod_time_raw\":" + std::to_string(mod) + ",\"aux1\":7}")) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find(",\"mod_time_raw\":" + std::to_string(cur) + ",\"size\":" + std::to_string(size) + "}"))
        << r.out;
    // The save was given no modification time and took the file's own, and nothing touches the
    // file between save and lookup.
    EXPECT_NE(std::string::npos, r.out.find("\"changed\":false}")) << r.out;
}

TEST_F(ToolSaveLookup, NotFoundExitsOne)
{
    save_three();
    // The local path is one that save_three stores, and only the remote differs: a record is found
    // by the pair, not by the local path alone.
    tool_result r = kelodb({"lookup", "--dir", d(), "/data/a.txt", "/remote/elsewhere"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("not found: /data/a.txt ==> /remote/elsewhere\n", r.out);
    EXPECT_EQ("", r.err);
    // The JSON answer still goes to stdout with exit 1, and it has no stored, current or changed
    // members, so a reader must look at found first.
    r = kelodb({"lookup", "--dir", d(), "--json", "/data/a.txt", "/remote/elsewhere"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("{\"version\":1,\"command\":\"lookup\",\"found\":false,\"local\":\"/data/a.txt\",\"remote\":\"/remote/"
              "elsewhere\"}\n",
              r.out);
}

// "Not found" is an answer only about a store that could be read: a store
// file that is there but cannot be opened (a directory, a FIFO) is exit 2
// with the file named, whatever the lookup found.
TEST_F(ToolSaveLookup, StoreThatCannotBeReadIsNotNotFound)
{
    const struct {
        const char* file;
        bool fifo;
        // Only whether this is empty counts. The text itself is never compared; the full log line
        // is built further down.
        const char* logged; // after the "Cannot open" line
        // These are the system's texts for EISDIR and ENXIO. A plain blocking open of a FIFO for
        // reading would wait for a writer, so the FIFO row also shows that the lookup fails
        // instead of hanging.
        const char* reason; // the system's
    } cases[] = {
        {"KELO_UPLOAD_DB.db", false, "", "Is a directory"},
        {"KELO_UPLOAD_TOC.db", false, "no record", "Is a directory"},
        {"KELO_UPLOAD_TOC.db", true, "no record", "No such device or address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.fifo ? " as a FIFO" : " as a directory"));
        // Each row starts from a new folder, because the log is compared as a whole and lines from
        // the row before would spoil it.
        fs::remove_all(dir);
        fs::create_directories(dir);
        save_three();
        // The real file has to go first: mkfifo fails on a name that exists, and no directory can
        // be made over a file.
        fs::remove(dir / c.file);
        if (c.fifo)
            ASSERT_EQ(0, mkfifo((dir / c.file).c_str(), 0600));
        else
            fs::create_directory(dir / c.file);
        tool_result r = kelodb({"lookup", "--dir", d(), "/data/a.txt", "/remote/a.txt"});
        EXPECT_EQ(2, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ("kelodb lookup: cannot open " + std::string(c.file) + ": " + c.reason + "\n", r.err);
        std::string expected_log = "ERROR: Cannot open " + d() + "/" + c.file + "\n";
        if (*c.logged) expected_log += "NO RECORD FOR /data/a.txt ==> /remote/a.txt, hash:" + ka() + "\n";
        EXPECT_EQ(expected_log, log());
    }
}

TEST_F(ToolSaveLookup, LocalFileGoneIsChanged)
{
    save_three(); // made-up paths: no such local files
    // The record exists, so this is a found answer with exit 0, even though the local file cannot
    // be read. A missing file counts as changed.
    tool_result r = kelodb({"lookup", "--dir", d(), "/data/b.txt", "/remote/b.txt"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("local:    /data/b.txt\n"
              "remote:   /remote/b.txt\n"
              "stored:   mod 2009-03-03T17:05:09.000Z  aux1 31\n"
              "current:  the local file cannot be read\n"
              "changed:  yes (the local file is gone)\n",
              r.out);
    // With present false the current object has no time or size. The reason for the change is
    // spelled out only in the text form.
    r = kelodb({"lookup", "--dir", d(), "--json", "/data/b.txt", "/remote/b.txt"});
    EXPECT_NE(std::string::npos, r.out.find(",\"current\":{\"present\":false},\"changed\":true}\n")) << r.out;
}

TEST_F(ToolSaveLookup, NonAsciiPathsCrossBetweenToolAndLibrary)
{
    // The name mixes characters of two, three and four UTF-8 bytes. The last lies beyond U+FFFF,
    // so it needs a surrogate pair wherever wide units are 16 bits.
    fs::path a = make_file("\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80.txt", "u"); // ü€😀.txt
    const char* remote = "/r/\xC3\xB8";
    ASSERT_EQ(0, kelodb({"save", "--dir", d(), u8(a), remote, "--aux1", "5"}).status);
    std::uint64_t aux1 = 0;
    EXPECT_EQ(1, kelo_lookup_upload_record_l(W(u8(a)).c_str(), remote, nullptr, &aux1, nullptr, nullptr));
    EXPECT_EQ(5u, aux1);

    // Now the other way round: the library saves and the tool must find it, under the same remote
    // path but another local one.
    fs::path b = make_file("\xD0\xB4\xD0\xB0.txt", "b"); // да.txt
    ASSERT_EQ(1, kelo_save_upload_record_for(0, 0, 0, 6, 0, W(u8(b)).c_str(), remote));
    tool_result r = kelodb({"lookup", "--json", "--dir", d(), u8(b), remote});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.find("{\"version\":1,\"command\":\"lookup\",\"found\":true,\"local\":\"" + u8(b) +
                             "\",\"remote\":\"" + remote + "\""))
        << r.out;
}

TEST_F(ToolSaveLookup, RefusedSaveShowsTheLibrarysReason)
{
    // An empty local path passes the tool's argument checks and is turned down by the library.
    // That is exit 1, unlike a bad command line, which is exit 2.
    tool_result r = kelodb({"save", "--dir", d(), "", "/r"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("kelodb save: not saved; the library logged:\n" +
                  native_text("ERROR: NULL Local Path, save_upload_record failed\n"),
              r.err);
    EXPECT_FALSE(fs::exists(dir / "KELO_UPLOAD_DB.db"));
}

TEST_F(ToolSaveLookup, BadCommandLinesExitTwo)
{
    std::string missing = (dir / "missing").string();
    // Some rows sit just past a limit: 18446744073709551616 is 2^64, one more than the largest aux
    // value, and 2009 has no 29 February. The row without --dir expects KELODB_DIR to be unset in
    // the environment of the test.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"lookup", "--dir", d(), "a"},
         "kelodb lookup: REMOTE is required\nRun \"kelodb lookup --help\" for its arguments.\n"},
        {{"save", "a", "b"}, "kelodb save: no directory: give --dir DIR or set KELODB_DIR\n"},
        {{"dump", "--dir", d(), "extra"},
         "kelodb dump: The following argument was not expected: extra\nRun \"kelodb dump --help\" for its "
         "arguments.\n"},
        {{"dump", "--dir", d(), "--bogus"},
         "kelodb dump: The following argument was not expected: --bogus\nRun \"kelodb dump --help\" for its "
         "arguments.\n"},
        {{"stats", "--dir"}, "kelodb stats: --dir: 1 required DIR missing\n"},
        {{"stats", "--dir", ""}, "kelodb stats: --dir needs a directory\n"},
        {{"check", "--dir", d(), "--dir", d()}, "kelodb check: --dir: At Most 1 required but received 2\n"},
        {{"--bogus", "check", "--dir", d()}, "kelodb: unknown option --bogus\n"},
        {{"check", "--dir", missing}, "kelodb check: no such directory: " + missing + "\n"},
        {{"save", "--dir", d(), "--aux1", "x", "a", "b"}, "kelodb save: --aux1 wants an unsigned number, not \"x\"\n"},
        {{"save", "--dir", d(), "--aux2=18446744073709551616", "a", "b"},
         "kelodb save: --aux2 wants an unsigned number, not \"18446744073709551616\"\n"},
        {{"save", "--dir", d(), "--upload-time", "2009-02-29T00:00:00Z", "a", "b"},
         "kelodb save: --upload-time wants YYYY-MM-DDTHH:MM:SSZ or a file time, not \"2009-02-29T00:00:00Z\"\n"},
        {{"save", "--dir", d(), "--upload-time", "2009-03-03 16:05:09", "a", "b"},
         "kelodb save: --upload-time wants YYYY-MM-DDTHH:MM:SSZ or a file time, not \"2009-03-03 16:05:09\"\n"},
        {{"lookup", "--dir", d(), "\xFF", "b"}, "kelodb lookup: LOCAL is not valid UTF-8\n"},
        {{"frobnicate"}, "kelodb: unknown command \"frobnicate\"\nRun \"kelodb --help\" for the commands.\n"},
        {{"--dir", d(), "lsit"}, "kelodb: unknown command \"lsit\"; did you mean \"list\"?\n"},
        {{"stat"}, "kelodb: unknown command \"stat\"; did you mean \"stats\"?\n"},
        {{"help", "repiar"}, "kelodb: unknown command \"repiar\"; did you mean \"repair\"?\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.err);
        tool_result r = kelodb(c.args);
        EXPECT_EQ(2, r.status);
        EXPECT_EQ("", r.out);
        // Only the beginning of stderr is compared, so a row may leave out lines that follow its
        // message.
        EXPECT_EQ(c.err, r.err.substr(0, c.err.size()));
    }
    // Checked once after all rows: none of them may leave a store file or a log behind.
    EXPECT_TRUE(fs::is_empty(dir)) << "a refused command wrote something";
}

TEST_F(ToolSaveLookup, EachCommandHasHelp)
{
    for (const char* cmd : {"list", "lookup", "save", "dump", "check", "stats", "repair", "version"}) {
        SCOPED_TRACE(cmd);
        tool_result r = kelodb({cmd, "--help"});
        EXPECT_EQ(0, r.status);
        EXPECT_NE(std::string::npos, r.out.find(std::string("\nUsage: kelodb ") + cmd + " [OPTIONS]")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("  --dir DIR ")) << r.out;
        // The two ways of asking for help must print the same bytes.
        EXPECT_EQ(r.out, kelodb({"help", cmd}).out);
    }
    // No command at all is an error, so the usage goes to stderr with exit 2. Asked for with
    // --help, the same first line goes to stdout with exit 0.
    tool_result r = kelodb({});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(0u, r.err.find("usage: kelodb [--dir DIR] COMMAND [ARGS...]\n"));
    r = kelodb({"--help"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.find("usage: kelodb [--dir DIR] COMMAND [ARGS...]\n"));
    EXPECT_NE(std::string::npos, r.out.find("\n  repair   make a damaged store sound where the damage allows\n"));
}

TEST_F(ToolSaveLookup, DashedPathsAfterDoubleDash)
{
    fs::path a = make_file("-a.txt", "x");
    // The local argument starts with the folder's path, so it is the remote -r that would be read
    // as an option without the double dash.
    ASSERT_EQ(0, kelodb({"save", "--dir", d(), "--", u8(a), "-r"}).status);
    EXPECT_EQ(1, kelo_lookup_upload_record_l(wide_path(a).c_str(), "-r", nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ToolSaveLookup, JsonEscapesWhatPathsMayHold)
{
    // Remote paths are bytes, used unchanged: quotes, backslashes, control
    // characters and bytes that are not UTF-8 all stay valid JSON.
    save_three();
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and the e would become part of it.
    tool_result r = kelodb({"lookup", "--json", "--dir", d(), "/data/a.txt",
                            "a\"b\\c\td\x01"
                            "e\xFF"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(
        "{\"version\":1,\"command\":\"lookup\",\"found\":false,\"local\":\"/data/a.txt\",\"remote\":\"a\\\"b\\\\c\\td"
        "\\u0001e\xEF\xBF\xBD\"}\n",
        r.out);
}
