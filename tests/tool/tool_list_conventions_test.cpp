// kelodb list and version, and what every command shares: options before
// the command, KELODB_DIR, JSON errors, stdout write errors, warnings.
#include "tool_support.h"

#include "store/store.h"

#include <cstdlib>
#include <map>

namespace fs = std::filesystem;

namespace {

class ToolList : public ToolStore {};

std::map<std::string, std::string> snapshot(const fs::path& dir)
{
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(dir)) m[e.path().filename().string()] = read_file(e.path());
    return m;
}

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
    auto before = snapshot(dir);
    tool_result r = kelodb({"list", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(three_list, r.out);
    EXPECT_EQ(before, snapshot(dir)) << "list wrote something";
}

TEST_F(ToolList, JsonLinesWithRawTimes)
{
    save_three();
    tool_result r = kelodb({"list", "--json", "--dir", d(), "--remote-prefix", "/remote/b"});
    EXPECT_EQ(0, r.status);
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
        {{"--local-prefix", "/data/a"}, 2},
        {{"--local-prefix", "/data/a", "--remote-prefix", "/remote/a2"}, 1},
        {{"--remote-prefix", "/nowhere"}, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"list", "--dir", d()};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        tool_result r = kelodb(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.lines, static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'))) << r.out;
    }
    // An invalid record is left out; one no TOC record names is marked; a
    // name position that names nothing shows as ?.
    std::string db = read_file(dir / "KELO_UPLOAD_DB.db");
    db[DB_FIRST_RECORD + UR_ID1] = 0;
    kelo_put_u32(reinterpret_cast<unsigned char*>(&db[DB_FIRST_RECORD + UPLOAD_RECORD_SIZE + UR_LOCAL_NAME_OFS]), 0);
    write_file(dir / "KELO_UPLOAD_DB.db", db);
    write_file(dir / "KELO_UPLOAD_TOC.db", read_file(dir / "KELO_UPLOAD_TOC.db").substr(0, 164));
    tool_result r = kelodb({"list", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(
        "? ==> /remote/a2.txt  uploaded 2009-03-03T17:05:09.000Z  mod 2009-03-03T16:05:09.000Z  size 1000  aux1 21 "
        " aux2 22\n"
        "/data/b.txt ==> /remote/b.txt  uploaded 2009-03-03T18:05:09.000Z  mod 2009-03-03T17:05:09.000Z  size 2000 "
        " aux1 31  aux2 32  (dangling)\n",
        r.out);
}

TEST_F(ToolList, StoreOfHeadersOnlyListsNothingAndChangesNothing)
{
    for (const char* f : {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db"})
        write_file(dir / f, "\xCC\xAA\xFF\xAA");
    auto before = snapshot(dir);
    tool_result r = kelodb({"list", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(before, snapshot(dir));
}

TEST_F(ToolList, VersionIsTheLibrarys)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"version"}}) {
        tool_result r = kelodb(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("kelodb 1.0.0\n", r.out);
    }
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
    EXPECT_EQ("", run_program({"env", "KELODB_DIR=" + d(), KELODB_PATH, "list", "--dir", other.string()}).out);
}

TEST_F(ToolList, JsonErrorsOnStdout)
{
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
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
        tool_result r =
            run_program({"sh", "-c", std::string(KELODB_PATH) + " " + cmd + " --dir '" + d() + "' >/dev/full"});
        EXPECT_EQ(2, r.status);
        EXPECT_EQ("kelodb: cannot write standard output: No space left on device\n", r.err);
    }
}

TEST_F(ToolList, SaveOfAMissingLocalFileWarns)
{
    tool_result r = kelodb({"save", "--dir", d(), "/no/such/file", "/r"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("saved /no/such/file ==> /r\n", r.out);
    EXPECT_EQ(
        "kelodb save: warning: cannot read the local file /no/such/file; saved with modification time and size 0\n",
        r.err);
    EXPECT_EQ(1, kelo_lookup_upload_record(W("/no/such/file").c_str(), "/r", nullptr));
}

TEST_F(ToolList, AnUnwritableLogIsSaidOnce)
{
    // A directory where the log should be: the library cannot open it.
    fs::create_directory(dir / "KELO_UPLOAD_DB.log");
    fs::path a = dir / "a.txt";
    write_file(a, "x");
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
}
