// kelodb dump prints exactly the library's dump file; kelodb stats counts.
#include "tool_support.h"

#include "store/records.h"

namespace fs = std::filesystem;

namespace {

class ToolDumpStats : public ToolStore {};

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

std::string replace(std::string s, const std::string& from, const std::string& to)
{
    std::size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

std::string three_dump()
{
    std::string s = three_dump_lf;
    s = replace(s, "%A2", pair_key("/data/a.txt", "/remote/a2.txt"));
    s = replace(s, "%A", pair_key("/data/a.txt", "/remote/a.txt"));
    s = replace(s, "%B", pair_key("/data/b.txt", "/remote/b.txt"));
    return native_text(s);
}

} // namespace

TEST_F(ToolDumpStats, DumpPrintsTheDumpFileExactly)
{
    save_three();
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
    write_file(dir / "KELO_UPLOAD_DB.txt", "stale\n");
    tool_result r = kelodb({"dump", "--dir", d()});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("kelodb dump: no store here: KELO_UPLOAD_TOC.db is missing\n", r.err);
    EXPECT_EQ("stale\n", read_file(dir / "KELO_UPLOAD_DB.txt"));
}

TEST_F(ToolDumpStats, DumpCutShortByAMissingNamesFileSaysSo)
{
    save_three();
    fs::remove(dir / "KELO_UPLOAD_NAMES.db");
    tool_result r = kelodb({"dump", "--dir", d()});
    EXPECT_EQ(1, r.status);
    std::string full = three_dump();
    EXPECT_EQ(full.substr(0, full.find("DB DUMP:") + native_text("DB DUMP:\n").size()), r.out);
    EXPECT_EQ(read_file(dir / "KELO_UPLOAD_DB.txt"), r.out);
    EXPECT_EQ(0u, r.err.find("kelodb dump: the dump is incomplete; the library logged:\n" +
                             native_text("ERROR: kelo_dump_upload_db: Cannot open Names File\n")))
        << r.err;
}

TEST_F(ToolDumpStats, StatsCountsRecordsSizesAndPaths)
{
    save_three();
    tool_result r = kelodb({"stats", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("KELO_UPLOAD_DB.db: 388 bytes, 3 upload records\n"
              "KELO_UPLOAD_TOC.db: 244 bytes, 3 TOC records\n"
              "KELO_UPLOAD_NAMES.db: 41364 bytes, 5 name records\n"
              "name records: 2 local, 3 remote\n"
              "distinct local paths: 2\n"
              "distinct remote paths: 3\n"
              "KELO_UPLOAD_DB.db: last record at ofs 260 of 2147483647 (0.00% full)\n"
              "KELO_UPLOAD_TOC.db: last record at ofs 164 of 2147483647 (0.00% full)\n"
              "KELO_UPLOAD_NAMES.db: last record at ofs 33092 of 2147483647 (0.00% full)\n"
              "room for about 129802 more new pairs, each with two new paths\n",
              r.out);
}

TEST_F(ToolDumpStats, StatsJsonLeavesInvalidRecordsOut)
{
    save_three();
    // The upload record of b.txt turns invalid: b.txt and /remote/b.txt are no longer named.
    std::string db = read_file(dir / "KELO_UPLOAD_DB.db");
    db[DB_FIRST_RECORD + 2 * UPLOAD_RECORD_SIZE + UR_ID1] = 0;
    write_file(dir / "KELO_UPLOAD_DB.db", db);
    tool_result r = kelodb({"stats", "--json", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("{\"version\":1,\"command\":\"stats\",\"dir\":\"" + d() +
                  "\","
                  "\"db\":{\"file\":\"KELO_UPLOAD_DB.db\",\"present\":true,\"size\":388,\"records\":3,\"invalid\":1,"
                  "\"last_record_ofs\":260},"
                  "\"toc\":{\"file\":\"KELO_UPLOAD_TOC.db\",\"present\":true,\"size\":244,\"records\":3,\"invalid\":0,"
                  "\"last_record_ofs\":164},"
                  "\"names\":{\"file\":\"KELO_UPLOAD_NAMES.db\",\"present\":true,\"size\":41364,\"records\":5,"
                  "\"invalid\":0,\"last_record_ofs\":33092,\"local\":2,\"remote\":3},"
                  "\"upload_records\":2,\"distinct_local_paths\":1,\"distinct_remote_paths\":2,"
                  "\"position_limit\":2147483647,\"new_pairs_left\":129802}\n",
              r.out);
}

TEST_F(ToolDumpStats, StatsOfAnEmptyDirectory)
{
    tool_result r = kelodb({"stats", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("KELO_UPLOAD_DB.db: missing\nKELO_UPLOAD_TOC.db: missing\nKELO_UPLOAD_NAMES.db: missing\n"
              "distinct local paths: 0\ndistinct remote paths: 0\n"
              "room for about 129804 more new pairs, each with two new paths\n",
              r.out);
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(ToolDumpStats, DumpThatCannotBeWrittenPrintsNoOldFile)
{
    save_three();
    fs::create_directory(dir / "KELO_UPLOAD_DB.txt"); // the dump file cannot be opened for writing
    tool_result r = kelodb({"dump", "--dir", d()});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(0u, r.err.find("kelodb dump: no dump written; the library logged:\n" +
                             native_text("ERROR: kelo_dump_upload_db: Cannot open output file!\n")))
        << r.err;
}
