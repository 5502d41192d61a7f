// kelodb dump prints exactly the library's dump file; kelodb stats counts.
#include "scratch_fs.h"
#include "tool_support.h"

#include "store/records.h"

#include <functional>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ToolDumpStats : public ToolStore {};

// The text has LF line ends, and %A, %A2 and %B hold the places of the pair keys that three_dump()
// fills in. The offsets are those of 128-byte records behind a 4-byte header: 4, 4 + 128 = 132 and
// 4 + 2 * 128 = 260. The dump pads no time and drops the seconds, so 16:05:09 shows as 16:5.
const char* const three_dump_lf = "TOC DUMP:\n"
                                  "HASH:|%A|, ofs:4\n"
                                  "HASH:|%A2|, ofs:132\n"
                                  "HASH:|%B|, ofs:260\n"
                                  "DB DUMP:\n"
                                  "File: /data/a.txt ==> /remote/a.txt ofs:4, mod:2009-3-3 16:5, siz:1000, "
                                  "uploaded at:2009-3-3 17:5\n"
                                  "File: /data/a.txt ==> /remote/a2.txt ofs:132, mod:2009-3-3 16:5, siz:1000, "
                                  "uploaded at:2009-3-3 17:5\n"
                                  "File: /data/b.txt ==> /remote/b.txt ofs:260, mod:2009-3-3 17:5, siz:2000, "
                                  "uploaded at:2009-3-3 18:5\n";

// Changes the first match alone and hands the text back as it was when there is none, so a
// placeholder used twice would keep its second copy.
std::string replace(std::string s, const std::string& from, const std::string& to)
{
    std::size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

std::string three_dump()
{
    std::string s = three_dump_lf;
    // %A is also the start of %A2, so the longer name is filled in first; the one %A left after
    // that is in the first HASH line.
    s = replace(s, "%A2", ka2());
    s = replace(s, "%A", ka());
    s = replace(s, "%B", kb());
    return native_text(s);
}

} // namespace

TEST_F(ToolDumpStats, DumpPrintsTheDumpFileExactly)
{
    save_three();
    // The old file is over 2000 bytes, longer than the new dump. If it were written over without
    // being emptied first, a tail of x's would remain and show in the comparisons below.
    write_file(dir / "KELO_UPLOAD_DB.txt",
               "an older dump, longer than the new one would be if appended to..." + std::string(2000, 'x'));
    tool_result r = kelodb({"dump", "--dir", d()});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(three_dump(), r.out);
    EXPECT_EQ(read_file(dir / "KELO_UPLOAD_DB.txt"), r.out);
}

TEST_F(ToolDumpStats, DumpWithoutStoreWritesNothing)
{
    // A dump left from earlier is not a store: the command must refuse with status 2 and leave
    // these bytes as they are, not empty the file before it finds out.
    write_file(dir / "KELO_UPLOAD_DB.txt", "stale\n");
    tool_result r = kelodb({"dump", "--dir", d()});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("kelodb dump: no store here: " + d() +
                  " holds no KELO_UPLOAD_DB.db, KELO_UPLOAD_TOC.db or KELO_UPLOAD_NAMES.db\n",
              r.err);
    EXPECT_EQ("stale\n", read_file(dir / "KELO_UPLOAD_DB.txt"));
}

TEST_F(ToolDumpStats, DumpCutShortByAMissingNamesFileSaysSo)
{
    save_three();
    fs::remove(dir / "KELO_UPLOAD_NAMES.db");
    tool_result r = kelodb({"dump", "--dir", d()});
    EXPECT_EQ(1, r.status);
    std::string full = three_dump();
    // The TOC section needs no names, so it comes out whole, and the output stops right after the
    // DB DUMP heading, before the first line that needs a path. The heading is measured through
    // native_text because the full text went through it too.
    EXPECT_EQ(full.substr(0, full.find("DB DUMP:") + native_text("DB DUMP:\n").size()), r.out);
    EXPECT_EQ(read_file(dir / "KELO_UPLOAD_DB.txt"), r.out);
    EXPECT_EQ("kelodb dump: the dump is incomplete: KELO_UPLOAD_NAMES.db cannot be opened; KELO_UPLOAD_DB.log says "
              "why\n",
              r.err);
    // find() returning 0 means that the log starts with this message. The text after the colon is
    // left open, since it is not compared.
    EXPECT_EQ(0u, log().find("ERROR: kelo_dump_upload_db: Cannot open Names File\n:")) << log();
}

TEST_F(ToolDumpStats, StatsCountsRecordsSizesAndPaths)
{
    save_three();
    tool_result r = kelodb({"stats", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(three_stats, r.out);
}

TEST_F(ToolDumpStats, StatsJsonLeavesInvalidRecordsOut)
{
    save_three();
    // The upload record of b.txt turns invalid: b.txt and /remote/b.txt are no longer named.
    std::string db = read_file(dir / "KELO_UPLOAD_DB.db");
    // The third record starts at 4 + 2 * 128 = 260; a zero in its first id byte is enough to make
    // it invalid while the file keeps its size.
    db[DB_FIRST_RECORD + 2 * UPLOAD_RECORD_SIZE + UR_ID1] = 0;
    write_file(dir / "KELO_UPLOAD_DB.db", db);
    tool_result r = kelodb({"stats", "--json", "--dir", d()});
    EXPECT_EQ(0, r.status);
    // The sizes follow from the record sizes: 388 = 4 + 3 * 128, 244 = 4 + 3 * 80, 41364 = 4 + 5 *
    // 8272. The names file still counts both names of b.txt, but the distinct paths do not.
    // Reclaimable are the invalid record, its TOC record and its two names: 128 + 80 + 2 * 8272 =
    // 16752. The names file bounds the new pairs: 259604 more names can start at or below
    // 2147483647, which makes 129802 pairs.
    EXPECT_EQ("{\"version\":1,\"command\":\"stats\",\"dir\":\"" + d() +
                  "\","
                  "\"db\":{\"file\":\"KELO_UPLOAD_DB.db\",\"present\":true,\"size\":388,\"records\":3,\"invalid\":1,"
                  "\"last_record_ofs\":260,\"position_limit\":2147483520},"
                  "\"toc\":{\"file\":\"KELO_UPLOAD_TOC.db\",\"present\":true,\"size\":244,\"records\":3,\"invalid\":0,"
                  "\"last_record_ofs\":164,\"position_limit\":2147483647},"
                  "\"names\":{\"file\":\"KELO_UPLOAD_NAMES.db\",\"present\":true,\"size\":41364,\"records\":5,"
                  "\"invalid\":0,\"last_record_ofs\":33092,\"position_limit\":2147483647,\"local\":2,\"remote\":3},"
                  "\"upload_records\":2,\"distinct_local_paths\":1,\"distinct_remote_paths\":2,"
                  "\"new_pairs_left\":129802,\"reclaimable_bytes\":16752,\"backups\":[]}\n",
              r.out);
}

// One rule for every command that reads a store, whatever stands at --dir.
TEST_F(ToolDumpStats, StatsOfAnEmptyDirectory)
{
    const struct {
        const char* what;
        // Fills the fresh directory it is given and returns the path to pass as --dir, which need
        // not be that directory: the second case returns the file inside it.
        std::function<fs::path(const fs::path&)> make; // returns what --dir names
    } places[] = {
        {"an empty directory", [](const fs::path& d) { return d; }},
        {"a regular file",
         [](const fs::path& d) {
             write_file(d / "plain", "x");
             return d / "plain";
         }},
        {"a directory with only a log and a dump",
         [](const fs::path& d) {
             write_file(d / "KELO_UPLOAD_DB.log", "a line\n");
             write_file(d / "KELO_UPLOAD_DB.txt", "TOC DUMP:\n");
             return d;
         }},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"stats"}, {"stats", "--json"}, {"check"}, {"dump"}, {"lookup", "/data/a.txt", "/remote/a.txt"},
        {"list"},  {"repair"}};
    for (const auto& p : places) {
        // Every place starts from an empty directory, so that files made for the place before
        // cannot turn up in this one.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string at = p.make(dir).string();
        // Taken after make() has put its files there, so the comparison after each command covers
        // the planted log and dump as well.
        const std::map<std::string, std::string> before = dir_bytes(dir);
        for (const std::vector<std::string>& c : commands) {
            // The command word goes first and its own operands or options go after --dir, so
            // {"stats", "--json"} becomes stats --dir AT --json.
            std::vector<std::string> args = {c[0], "--dir", at};
            args.insert(args.end(), c.begin() + 1, c.end());
            tool_result r = kelodb(args);
            SCOPED_TRACE(std::string(p.what) + ": " + c[0]);
            EXPECT_EQ(2, r.status);
            const std::string why =
                "no store here: " + at + " holds no KELO_UPLOAD_DB.db, KELO_UPLOAD_TOC.db or KELO_UPLOAD_NAMES.db";
            if (c.size() > 1 && c[1] == "--json") {
                // With --json the error is JSON on stdout.
                EXPECT_EQ("{\"version\":1,\"command\":\"" + c[0] + "\",\"error\":\"" + why + "\"}\n", r.out);
                EXPECT_EQ("", r.err);
            } else {
                EXPECT_EQ("", r.out);
                EXPECT_EQ("kelodb " + c[0] + ": " + why + "\n", r.err);
            }
            // Checked after each command and not once at the end, so a failure names the command
            // that wrote something. This holds for repair too, which may not start a store where
            // there is none.
            EXPECT_EQ(before, dir_bytes(dir));
        }
    }
}

TEST_F(ToolDumpStats, DumpThatCannotBeWrittenPrintsNoOldFile)
{
    save_three();
    // A directory of that name makes the open fail even for root, whom a read-only file would not
    // stop.
    fs::create_directory(dir / "KELO_UPLOAD_DB.txt"); // the dump file cannot be opened for writing
    tool_result r = kelodb({"dump", "--dir", d()});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("kelodb dump: no dump written: KELO_UPLOAD_DB.txt cannot be opened for writing; KELO_UPLOAD_DB.log says "
              "why\n",
              r.err);
    EXPECT_EQ(0u, log().find("ERROR: kelo_dump_upload_db: Cannot open output file!\n:")) << log();
}

// A full disk: a device like /dev/full fails the writes when the stream's
// buffer goes out.
TEST_F(ToolDumpStats, DumpOnAFullDiskFails)
{
    save_three();
    std::string why;
    // Where the device cannot be made, the test is skipped with the reason given in why.
    if (!make_full_device(dir / "KELO_UPLOAD_DB.txt", &why)) GTEST_SKIP() << why;
    tool_result r = kelodb({"dump", "--dir", d()});
    EXPECT_EQ(1, r.status);
    // The whole text fits the stream's buffer, so each line was handed over
    // before the write that failed.
    EXPECT_EQ(three_dump(), r.out);
    EXPECT_EQ("kelodb dump: the dump is incomplete: writing KELO_UPLOAD_DB.txt failed; KELO_UPLOAD_DB.log says why\n",
              r.err);
    // The log must hold this line and nothing else, so the failure is logged once although several
    // lines were lost.
    EXPECT_EQ("ERROR: kelo_dump_upload_db: Cannot write output file!\n", log());
}

TEST_F(ToolDumpStats, DumpOfAStoreThatCannotBeLockedExitsTwo)
{
    // No store is saved first. The directory's name alone gets the command past the "no store
    // here" check, so it fails at the lock instead.
    fs::create_directory(dir / "KELO_UPLOAD_DB.db"); // cannot be opened for writing, so not locked
    tool_result r = kelodb({"dump", "--dir", d()});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(
        "kelodb dump: the store cannot be locked: KELO_UPLOAD_DB.db cannot be opened for writing: Is a directory; "
        "KELO_UPLOAD_DB.log says why\n",
        r.err);
    // And the log says it as for any store file that cannot be opened: no
    // other process holds a lock here.
    EXPECT_EQ("ERROR: Cannot open " + d() + "/KELO_UPLOAD_DB.db\n", log());
    // The lock comes before the dump file is opened, so a refused dump leaves no empty file
    // behind.
    EXPECT_FALSE(fs::exists(dir / "KELO_UPLOAD_DB.txt"));
}

// While a client dumps again and again, every dump of the tool is whole: the
// dumps take turns, and the tool prints the text of its own.
TEST_F(ToolDumpStats, DumpsSideBySideWithAClientEachPrintWhole)
{
    save_three();
    const fs::path stop = dir / "stop";
    pid_t client = fork();
    if (client == 0) {
        // The child calls the library directly. The stop file ends the loop; the bound of 100000
        // ends it as well if the parent never gets to write that file.
        for (int i = 0; i < 100000 && !fs::exists(stop); i++) kelo_dump_upload_db(0);
        // _exit skips the exit handlers and the rest of the test, so the child neither reports
        // results nor cleans up the directory that the parent is still using.
        _exit(0);
    }
    ASSERT_GT(client, 0);
    int whole = 0;
    for (int i = 0; i < 30; i++) {
        tool_result r = kelodb({"dump", "--dir", d()});
        // Adds 1 for a run that both succeeded and printed the full text; a mix of two dumps or a
        // half-written one adds 0, and the total must reach 30.
        whole += r.status == 0 && r.out == three_dump();
    }
    // This must come before waitpid, or the parent would wait for the child to finish its whole
    // loop.
    write_file(stop, "");
    int status = 0;
    waitpid(client, &status, 0);
    EXPECT_EQ(30, whole);
    // Read after the child is gone, so no writer can be halfway through the file.
    EXPECT_EQ(three_dump(), read_file(dir / "KELO_UPLOAD_DB.txt"));
}

// Stores far larger than the memory the tool may use are read in pieces: a
// DB file of 1 GiB of zeros, 8 Mi invalid records, under a 256 MiB limit.
TEST_F(ToolDumpStats, CheckAndStatsOfAHugeFileStayInBoundedMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit the limit";
#else
    const std::int64_t records = 8 * 1024 * 1024, size = DB_HEADER_SIZE + records * 128;
    // The four header bytes are written, then the file is extended with zeros, so the test never
    // holds the 1 GiB itself: 4 + 8388608 * 128 = 1073741828 bytes.
    write_file(dir / "KELO_UPLOAD_DB.db", "\xCC\xAA\xFF\xAA");
    fs::resize_file(dir / "KELO_UPLOAD_DB.db", static_cast<std::uintmax_t>(size));
    const std::string files = "KELO_UPLOAD_DB.db: 1073741828 bytes, 8388608 upload records (8388608 invalid)\n"
                              "KELO_UPLOAD_TOC.db: missing\nKELO_UPLOAD_NAMES.db: missing\n";
    // ulimit -v counts in KiB, so 262144 is 256 MiB. It is set in a shell that exec then replaces
    // with the tool, which keeps the limit away from the test process.
    auto limited = [&](const std::string& cmd) {
        return run_program(
            {"sh", "-c",
             "ulimit -v 262144 && exec '" + std::string(KELODB_PATH) + "' " + cmd + " --dir '" + d() + "'"});
    };
    tool_result stats = limited("stats");
    EXPECT_EQ(0, stats.status) << stats.err;
    // The last record starts one record before the end, 1073741828 - 128 = 1073741700. Everything
    // but the 4-byte header can be reclaimed. With no names file yet, 259609 names could start
    // from offset 4 on, enough for 129804 pairs.
    EXPECT_EQ(files + "distinct local paths: 0\ndistinct remote paths: 0\n"
                      "KELO_UPLOAD_DB.db: last record at ofs 1073741700 of 2147483520 (50.00% full)\n"
                      "room for about 129804 more new pairs, each with two new paths\n"
                      "reclaimable by kelodb compact: 1073741824 bytes\n",
              stats.out);

    tool_result check = limited("check");
    // Invalid records are wasted space that no repair brings back: notes.
    EXPECT_EQ(0, check.status) << check.err;
    std::string expected = files;
    // check lists the first 1000 notes and sums up the rest: 8388608 - 1000 = 8387608. The notes
    // do not stop it from ending with "sound".
    for (int i = 0; i < 1000; i++)
        expected += "note: KELO_UPLOAD_DB.db: record " + std::to_string(i) + " at ofs " + std::to_string(4 + 128 * i) +
                    " is invalid (wasted space)\n";
    expected += "note: KELO_UPLOAD_DB.db: 8387608 more notes not listed\nsound\n";
    EXPECT_EQ(expected, check.out);
#endif
}
