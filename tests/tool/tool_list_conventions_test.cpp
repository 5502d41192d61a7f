// kelodb list and version, and what every command shares: options before
// the command, KELODB_DIR, JSON errors, stdout write errors, warnings.
#include "plain_store.h"
#include "tool_support.h"

#include "store/store.h"

#include <cstdlib>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ToolList : public ToolStore {};

// What list prints for the store of save_three(), in the order of the records in the DB file.
// Unlike the dump, it gives times in UTC with seconds and milliseconds, and it shows the two aux
// values. Two spaces part the fields.
const char* const three_list =
    "/data/a.txt ==> /remote/a.txt  uploaded 2009-03-03T17:05:09.000Z  mod 2009-03-03T16:05:09.000Z  size 1000  aux1 "
    "11  aux2 12\n"
    "/data/a.txt ==> /remote/a2.txt  uploaded 2009-03-03T17:05:09.000Z  mod 2009-03-03T16:05:09.000Z  size 1000  "
    "aux1 21  aux2 22\n"
    "/data/b.txt ==> /remote/b.txt  uploaded 2009-03-03T18:05:09.000Z  mod 2009-03-03T17:05:09.000Z  size 2000  aux1 "
    "31  aux2 32\n";

} // namespace

TEST_F(ToolList, ListsEveryRecordAndChangesNothing)
{
    save_three();
    auto before = dir_bytes(dir);
    tool_result r = kelodb({"list", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(three_list, r.out);
    EXPECT_EQ(before, dir_bytes(dir)) << "list wrote something";
}

// A store its user may only read: list, check and stats read all of it and
// change nothing. Root may write anything, so as root the tool runs as
// nobody.
TEST_F(ToolList, StoreTheUserCannotWriteIsListedCheckedAndCounted)
{
    save_three();
    // KELODB_DIR is removed so that a value in the environment of the test run cannot reach the
    // tool.
    std::vector<std::string> as_reader = {"env", "-u", "KELODB_DIR"};
    if (geteuid() == 0) {
        as_reader = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-u", "KELODB_DIR"};
        // Tries as the unprivileged user whether the tool can be run and the store read. The build
        // or scratch directory may be closed to that user, or setpriv may be missing; both give a
        // status other than 0 and skip the test, since neither says anything about the tool.
        if (run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "test", "-x", KELODB_PATH, "-a",
                         "-r", (dir / "KELO_UPLOAD_DB.db").string()})
                .status != 0)
            GTEST_SKIP() << "the tool or the store is out of reach of an unprivileged user here";
    }
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const auto& e : fs::directory_iterator(dir)) fs::permissions(e.path(), read_only);
    // The directory keeps its execute bits, without which no file in it could be opened. Without
    // write bits no new file can be created there either, so a command that insisted on making a
    // log or a lock file would fail here. The bits for others matter because user 65534 is neither
    // owner nor group when the test runs as root.
    fs::permissions(dir, read_only | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    const auto before = dir_bytes(dir);
    const struct {
        const char* cmd;
        std::string out;
    } cases[] = {
        {"list", three_list},
        {"check", three_file_lines + "sound\n"},
        {"stats", three_stats},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        std::vector<std::string> argv = as_reader;
        argv.insert(argv.end(), {KELODB_PATH, c.cmd, "--dir", d()});
        tool_result r = run_program(argv);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.out, r.out);
        // An empty stderr means that the tool does not even warn about the log it could not write.
        EXPECT_EQ("", r.err);
    }
    // Gives the owner write access again, since files cannot be removed from a directory without
    // it. The checks in the loop are EXPECT and not ASSERT, so a failed one still gets here.
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(before, dir_bytes(dir)) << "a reader changed the store";
}

TEST_F(ToolList, JsonLinesWithRawTimes)
{
    save_three();
    // The remote prefix is compared as plain text: /remote/b matches /remote/b.txt. The local
    // prefix works by whole path components, as the next test shows with /data/a.
    tool_result r = kelodb({"list", "--json", "--dir", d(), "--remote-prefix", "/remote/b"});
    EXPECT_EQ(0, r.status);
    // The raw times are the stored numbers, in steps of 100 ns: the two differ by 36000000000,
    // which is the one hour between 17:05:09 and 18:05:09.
    EXPECT_EQ("{\"version\":1,\"command\":\"list\",\"local\":\"/data/b.txt\",\"remote\":\"/remote/b.txt\",\"ofs\":260,"
              "\"upload_time\":\"2009-03-03T18:05:09.000Z\",\"upload_time_raw\":128805771090000000,"
              "\"mod_time\":\"2009-03-03T17:05:09.000Z\",\"mod_time_raw\":128805735090000000,\"size\":2000,"
              "\"aux1\":31,\"aux2\":32,\"dangling\":false}\n",
              r.out);
}

TEST_F(ToolList, PrefixFiltersAndDamage)
{
    save_three();
    const struct {
        std::vector<std::string> filter;
        std::size_t lines;
    } cases[] = {
        {{"--local-prefix", "/data/a.txt"}, 2},
        {{"--local-prefix", "/data"}, 3},
        // Whole path components: /data/a holds /data/a/x, not /data/a.txt.
        {{"--local-prefix", "/data/a"}, 0},
        {{"--local-prefix", "/data/a.txt", "--remote-prefix", "/remote/a2"}, 1},
        {{"--remote-prefix", "/nowhere"}, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"list", "--dir", d()};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        tool_result r = kelodb(args);
        EXPECT_EQ(0, r.status);
        // list prints one line for a record, so counting line ends counts the records. A filter
        // that matches nothing is no error: no lines and status 0.
        EXPECT_EQ(c.lines, static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'))) << r.out;
    }
    // An invalid record is left out; one no TOC record names is marked; a
    // name position that names nothing loses both paths: the one left alone
    // does not prove it is this record's.
    std::string db = read_file(dir / "KELO_UPLOAD_DB.db");
    // Makes the first record, at offset 4, invalid; it is missing from the output below.
    db[DB_FIRST_RECORD + UR_ID1] = 0;
    // Offset 0 lies in the file header, where no name record can start, so the second record loses
    // its local path while its remote position stays good.
    kelo_put_u32(reinterpret_cast<unsigned char*>(&db[DB_FIRST_RECORD + UPLOAD_RECORD_SIZE + UR_LOCAL_NAME_OFS]), 0);
    write_file(dir / "KELO_UPLOAD_DB.db", db);
    // 164 = 4 + 2 * 80 keeps two TOC records and cuts the third, so the record of b.txt is still
    // valid but nothing points to it.
    write_file(dir / "KELO_UPLOAD_TOC.db", read_file(dir / "KELO_UPLOAD_TOC.db").substr(0, 164));
    tool_result r = kelodb({"list", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(
        " ==>   uploaded 2009-03-03T17:05:09.000Z  mod 2009-03-03T16:05:09.000Z  size 1000  aux1 21 "
        " aux2 22  (paths lost)\n"
        "/data/b.txt ==> /remote/b.txt  uploaded 2009-03-03T18:05:09.000Z  mod 2009-03-03T17:05:09.000Z  size 2000 "
        " aux1 31  aux2 32  (dangling)\n",
        r.out);
}

TEST_F(ToolList, AfterANamesCutNoRecordShowsAnotherPairsPaths)
{
    save_three();
    // The names file lost, then a new pair saved: its paths now lie at the
    // positions the first pair's record names.
    write_file(dir / "KELO_UPLOAD_NAMES.db", "\xCC\xAA\xFF\xAA");
    // Saved through the library in the test process. ASSERT is used because the listing below
    // means nothing without this fourth record.
    ASSERT_EQ(1, kelo_save_upload_record_for(128805699090000000ULL, 128805699090000000ULL, 5, 41, 42,
                                             W("/data/c.txt").c_str(), "/remote/c.txt"));
    tool_result r = kelodb({"list", "--dir", d()});
    EXPECT_EQ(0, r.status);
    // For the first record both positions can be read again, yet they now give /data/c.txt and
    // /remote/c.txt. So a readable name is not proof enough: list must see that the pair does not
    // belong to the record and leave both paths empty.
    EXPECT_EQ(" ==>   uploaded 2009-03-03T17:05:09.000Z  mod 2009-03-03T16:05:09.000Z  size 1000  aux1 11  aux2 12"
              "  (paths lost)\n"
              " ==>   uploaded 2009-03-03T17:05:09.000Z  mod 2009-03-03T16:05:09.000Z  size 1000  aux1 21  aux2 22"
              "  (paths lost)\n"
              " ==>   uploaded 2009-03-03T18:05:09.000Z  mod 2009-03-03T17:05:09.000Z  size 2000  aux1 31  aux2 32"
              "  (paths lost)\n"
              "/data/c.txt ==> /remote/c.txt  uploaded 2009-03-03T16:05:09.000Z  mod 2009-03-03T16:05:09.000Z  size 5"
              "  aux1 41  aux2 42\n",
              r.out);
    r = kelodb({"list", "--json", "--dir", d(), "--remote-prefix", ""});
    EXPECT_EQ(0, r.status);
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(4u, lines.size()) << r.out;
    EXPECT_NE(std::string::npos, lines[0].find("\"local\":\"\",\"remote\":\"\",\"ofs\":4,")) << lines[0];
    // The two marks are independent. The TOC file was not touched and still names this record, so
    // it is not dangling although its paths are lost.
    EXPECT_NE(std::string::npos, lines[0].find(",\"dangling\":false,\"paths_lost\":true}")) << lines[0];
    // The paths_lost field is written just where it is true; the new pair on the last line has its
    // paths and so no such field.
    EXPECT_EQ(std::string::npos, lines[3].find("paths_lost")) << lines[3];
}

TEST_F(ToolList, StoreOfHeadersOnlyListsNothingAndChangesNothing)
{
    // Files with a header and no records are an empty store, which is listed with status 0. A
    // directory without the three files is no store and gives status 2.
    for (const char* f : {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db"})
        write_file(dir / f, "\xCC\xAA\xFF\xAA");
    auto before = dir_bytes(dir);
    tool_result r = kelodb({"list", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(before, dir_bytes(dir));
}

TEST_F(ToolList, VersionIsTheLibrarys)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"version"}}) {
        tool_result r = kelodb(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("kelodb 1.0.0\n", r.out);
    }
    // The "version" field is 1 in the JSON output of the other commands too; the library's own
    // version stands under "library".
    EXPECT_EQ("{\"version\":1,\"command\":\"version\",\"library\":\"1.0.0\"}\n", kelodb({"version", "--json"}).out);
}

TEST_F(ToolList, DirectoryFromOptionsBeforeTheCommandOrTheEnvironment)
{
    save_three();
    EXPECT_EQ(three_list, kelodb({"--dir", d(), "list"}).out);
    EXPECT_EQ(three_list, run_program({"env", "KELODB_DIR=" + d(), KELODB_PATH, "list"}).out);
    // The command line wins over the environment.
    fs::path other = dir / "other";
    fs::create_directory(other);
    // The other directory is empty, so list has nothing to print from there. Had KELODB_DIR won,
    // the three records would show.
    EXPECT_EQ("", run_program({"env", "KELODB_DIR=" + d(), KELODB_PATH, "list", "--dir", other.string()}).out);
}

TEST_F(ToolList, JsonErrorsOnStdout)
{
    // Each case fails at a different stage: a missing operand, a directory that does not exist, no
    // directory at all, and an unknown command. In the last two --json stands before the command,
    // so it must already count when the command word is read.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"lookup", "--json", "--dir", d(), "a"},
         "{\"version\":1,\"command\":\"lookup\",\"error\":\"REMOTE is required\"}\n"},
        {{"stats", "--json", "--dir", (dir / "missing").string()},
         "{\"version\":1,\"command\":\"stats\",\"error\":\"no such directory: " + (dir / "missing").string() + "\"}\n"},
        {{"--json", "list"},
         "{\"version\":1,\"command\":\"list\",\"error\":\"no directory: give --dir DIR or set KELODB_DIR\"}\n"},
        // Before any command is known, the word given stands for it.
        {{"--json", "lsit"},
         "{\"version\":1,\"command\":\"lsit\",\"error\":\"unknown command \\\"lsit\\\"; did you mean "
         "\\\"list\\\"?\"}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        // Without env -u, a KELODB_DIR set for the test run would give the third case a directory,
        // and its error would not come up.
        std::vector<std::string> argv = {"env", "-u", "KELODB_DIR", KELODB_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        tool_result r = run_program(argv);
        EXPECT_EQ(2, r.status);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ("", r.err);
    }
}

TEST_F(ToolList, StdoutWriteErrorExitsTwo)
{
    save_three();
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const char* cmd : {"stats", "list", "check"}) {
        SCOPED_TRACE(cmd);
        // The shell opens /dev/full as the tool's stdout, where writes fail with "No space left on
        // device". The output is short enough to sit in a buffer, so the failure may show only
        // when that is flushed at the end; the status must still be 2 and not the 0 of a command
        // that went well.
        tool_result r =
            run_program({"sh", "-c", std::string(KELODB_PATH) + " " + cmd + " --dir '" + d() + "' >/dev/full"});
        EXPECT_EQ(2, r.status);
        EXPECT_EQ("kelodb: cannot write standard output: No space left on device\n", r.err);
    }
}

TEST_F(ToolList, SaveOfAMissingLocalFileWarns)
{
    tool_result r = kelodb({"save", "--dir", d(), "/no/such/file", "/r"});
    // A local file that cannot be read does not stop the save. The pair is stored with zeros for
    // time and size, and the warning goes to stderr while stdout reports the save as usual.
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("saved /no/such/file ==> /r\n", r.out);
    EXPECT_EQ(
        "kelodb save: warning: cannot read the local file /no/such/file; saved with modification time and size 0\n",
        r.err);
    // Looks the pair up without the tool, so the test does not rest on the tool's own word that it
    // was saved.
    EXPECT_EQ(1, plain_find_record(W("/no/such/file").c_str(), "/r", nullptr));
}

TEST_F(ToolList, AnUnwritableLogIsSaidOnce)
{
    // A directory where the log should be: the library cannot open it.
    fs::create_directory(dir / "KELO_UPLOAD_DB.log");
    fs::path a = dir / "a.txt";
    write_file(a, "x");
    // The local file exists, so the warning about the log is the only one to expect. A log that
    // cannot be written does not change the status of a save that worked.
    tool_result r = kelodb({"save", "--dir", d(), a.string(), "/r"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("kelodb save: warning: the library could not write its log " + d() +
                  "/KELO_UPLOAD_DB.log: Is a directory\n",
              r.err);
    r = kelodb({"lookup", "--dir", d(), a.string(), "/r"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("kelodb lookup: warning: the library could not write its log " + d() +
                  "/KELO_UPLOAD_DB.log: Is a directory\n",
              r.err);
    // A save refused says why all the same.
    fs::path toc = dir / "KELO_UPLOAD_TOC.db", toc_kept = dir / "kept";
    // The TOC file is moved aside and not deleted, because the dump at the end of this test needs
    // it back.
    fs::rename(toc, toc_kept);
    fs::create_directory(toc);
    fs::path b = dir / "b.txt";
    write_file(b, "y");
    r = kelodb({"save", "--dir", d(), b.string(), "/rb"});
    EXPECT_EQ(1, r.status);
    // The log warning comes once and first. The refusal then gives its reason itself, and in place
    // of "KELO_UPLOAD_DB.log says why" it tells that there is no log to read.
    EXPECT_EQ("kelodb save: warning: the library could not write its log " + d() +
                  "/KELO_UPLOAD_DB.log: Is a directory\n"
                  "kelodb save: not saved: KELO_UPLOAD_TOC.db cannot be opened (the library could not write its log)\n",
              r.err);
    // The empty directory has to go first, as a file cannot be renamed onto a directory.
    fs::remove(toc);
    fs::rename(toc_kept, toc);
    // A dump cut short does not send the user to the log it could not write.
    fs::remove(dir / "KELO_UPLOAD_NAMES.db");
    r = kelodb({"dump", "--dir", d()});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("kelodb dump: warning: the library could not write its log " + d() +
                  "/KELO_UPLOAD_DB.log: Is a directory\n"
                  "kelodb dump: the dump is incomplete: KELO_UPLOAD_NAMES.db cannot be opened\n",
              r.err);
}

// A path's line break cannot start a line of the tool's plain text: it shows
// as the log writes it. JSON holds the path as it is.
TEST_F(ToolList, LineBreaksInPathsCannotForgeALineOfOutput)
{
    // The three bytes e2 80 a8 are U+2028, the Unicode line separator, which some programs also
    // treat as a line end. The save shows it as <U+2028>, just as it does LF and CR.
    tool_result r = kelodb({"save", "--dir", d(), "/x/a\nb", "/r\r\xe2\x80\xa8z"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("saved /x/a<U+000A>b ==> /r<U+000D><U+2028>z\n", r.out);
    r = kelodb({"list", "--dir", d()});
    ASSERT_EQ(0, r.status) << r.err;
    // One record must give one line. A raw line break in either path would make it two or more.
    ASSERT_EQ(1u, lines_of(r.out).size()) << r.out;
    EXPECT_EQ(0u, r.out.find("/x/a<U+000A>b ==> /r<U+000D><U+2028>z  uploaded ")) << r.out;
    r = kelodb({"lookup", "--dir", d(), "/x/a\nb", "/r\r\xe2\x80\xa8z"});
    EXPECT_EQ(0u, r.out.find("local:    /x/a<U+000A>b\nremote:   /r<U+000D><U+2028>z\n")) << r.out;
    // The "not found" answer repeats the paths from the command line, so it has to escape them as
    // well.
    r = kelodb({"lookup", "--dir", d(), "/x/\x0b", "/r"});
    EXPECT_EQ("not found: /x/<U+000B> ==> /r\n", r.out);
    r = kelodb({"list", "--dir", d(), "--json"});
    // In JSON the line break is the usual \n escape, which a parser turns back into the stored
    // path.
    EXPECT_NE(std::string::npos, r.out.find("\"local\":\"/x/a\\nb\"")) << r.out;
}

// ESC, C1 and bytes that are not UTF-8 in a path or a planted key field
// reach no terminal through the plain text of save, list, lookup, check and
// repair; the JSON holds the text exactly, as valid UTF-8 with each control
// character escaped.
TEST_F(ToolList, ControlCharactersAndStrayBytesCannotDriveATerminal)
{
    // The literal is split before 6n because 6 is a hex digit and would otherwise be read as part
    // of the \x9b escape. The bytes are a stray 0xFF, ESC, U+009B in its two-byte UTF-8 form, and
    // DEL.
    const std::string remote = "/r\xff\x1b[1m\xc2\x9b"
                               "6n\x7f";
    // A byte that is not valid UTF-8 shows as <0xFF>, by its value, while a decoded control
    // character shows by its code point: c2 9b is one character and gives one <U+009B>. Printable
    // text such as [1m stays, harmless without the ESC before it.
    const std::string shown = "/r<0xFF><U+001B>[1m<U+009B>6n<U+007F>";
    tool_result r = kelodb({"save", "--dir", d(), "/x/\t\x1b", remote});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("saved /x/<U+0009><U+001B> ==> " + shown + "\n", r.out);
    EXPECT_EQ("kelodb save: warning: cannot read the local file /x/<U+0009><U+001B>; saved with modification time "
              "and size 0\n",
              r.err);
    r = kelodb({"list", "--dir", d()});
    EXPECT_EQ(0u, r.out.find("/x/<U+0009><U+001B> ==> " + shown + "  uploaded ")) << r.out;
    r = kelodb({"lookup", "--dir", d(), "/x/\t\x1b", remote});
    EXPECT_EQ(0u, r.out.find("local:    /x/<U+0009><U+001B>\nremote:   " + shown + "\n")) << r.out;
    r = kelodb({"list", "--dir", d(), "--json"});
    // JSON text must be valid UTF-8, so the stray byte becomes U+FFFD, the bytes ef bf bd. The
    // control characters are escaped, with the tab in its short form \t.
    EXPECT_NE(std::string::npos,
              r.out.find("\"local\":\"/x/\\t\\u001b\",\"remote\":\"/r\xef\xbf\xbd\\u001b[1m\\u009b6n\\u007f\""))
        << r.out;

    // The TOC record's key field replaced by a forged line, an erase-screen
    // sequence and a stray byte.
    const std::string key = pair_key("/x/\t\x1b", remote);
    const std::string planted = "K\n\x1b[2Jsound\xff";
    std::string toc = read_file(dir / "KELO_UPLOAD_TOC.db");
    // The key field starts at 12, 8 bytes into the record at offset 4. As many bytes are replaced
    // as are put in, 12 of text and a closing zero, so the file stays at 84 bytes, and the zero
    // hides the rest of the old key.
    toc.replace(12, planted.size() + 1, planted + '\0');
    write_file(dir / "KELO_UPLOAD_TOC.db", toc);
    const std::string fault =
        "KELO_UPLOAD_TOC.db: record 0 at ofs 4 points at ofs 4, a record with another key: " + key +
        " instead of K<U+000A><U+001B>[2Jsound<0xFF>";
    r = kelodb({"check", "--dir", d()});
    EXPECT_EQ(1, r.status);
    // One changed key gives two findings. The TOC record points at a record with another key,
    // which is the fault, and the upload record is no longer named by its own key, which is just a
    // note. So the count is 1 fault and the status 1.
    EXPECT_EQ("KELO_UPLOAD_DB.db: 132 bytes, 1 upload record\n"
              "KELO_UPLOAD_TOC.db: 84 bytes, 1 TOC record\n"
              "KELO_UPLOAD_NAMES.db: 16548 bytes, 2 name records\n" +
                  fault + "\nnote: KELO_UPLOAD_DB.db: record 0 at ofs 4 (key " + key +
                  ") is dangling: no TOC record names it\n"
                  "damaged: 1 fault\n",
              r.out);
    r = kelodb({"check", "--dir", d(), "--json"});
    EXPECT_EQ(1u, lines_of(r.out).size()) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find('\x1b')) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find('\xff')) << r.out;
    r = kelodb({"repair", "--dir", d(), "--dry-run"});
    EXPECT_EQ(std::string::npos, r.out.find('\x1b')) << r.out;
    // The planted key holds a line break followed by "sound", the word with which check reports a
    // good store. Printed raw, it would look like that verdict.
    EXPECT_EQ(std::string::npos, r.out.find("\nsound")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find('\xff')) << r.out;

    // Folders planted under the backups' names, which stats and repair name.
    fs::create_directory(dir / "KELO_UPLOAD_BACKUP_\x1b[2J\xff");
    // ESC ] 0 ; starts the sequence that sets a terminal's title, and BEL ends it. The .partial
    // ending makes repair take the folder for an unfinished backup, so its name appears in the
    // plan.
    fs::create_directory(dir / "KELO_UPLOAD_BACKUP_\x1b]0;t\a.partial");
    r = kelodb({"stats", "--dir", d()});
    EXPECT_NE(std::string::npos, r.out.find("\nbackup: KELO_UPLOAD_BACKUP_<U+001B>[2J<0xFF>, 0 bytes\n")) << r.out;
    // With --dry-run repair only tells what it would remove, so the name is printed and the folder
    // stays.
    r = kelodb({"repair", "--dir", d(), "--dry-run"});
    EXPECT_NE(std::string::npos,
              r.out.find("would remove: KELO_UPLOAD_BACKUP_<U+001B>]0;t<U+0007>.partial, left by a repair that was "
                         "killed\n"))
        << r.out;
    EXPECT_EQ(std::string::npos, r.out.find('\x1b')) << r.out;
}
