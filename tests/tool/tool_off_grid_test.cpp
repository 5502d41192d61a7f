// The tool on a store whose last upload record lies off the grid, after 50
// stray bytes of a short write, and is named by its TOC record: it is shown
// and counted as the lookup finds it.
#include "plain_store.h"
#include "tool_support.h"

#include "store/records.h"

namespace fs = std::filesystem;

namespace {

// Builds a three-pair store, shifts its last upload record by 50 bytes and compares the exact
// output of list, check, stats and dump with what is expected. The fixture's SetUp does the damage
// before each test body, so both tests start from the same bytes and only read them through the
// tool. The expected texts depend on the offsets set there: a change to the stored pairs, the
// record sizes or the padding changes them too.
const char* const DB = "KELO_UPLOAD_DB.db";
const char* const TOC = "KELO_UPLOAD_TOC.db";

class ToolOffGrid : public ToolStore {
  protected:
    void SetUp() override
    {
        ToolStore::SetUp();
        save_three();
        // b's record moves from 260 to 310, its TOC record with it.
        std::string db = read_file(dir / DB);
        // The first 260 bytes are the 4-byte header and two 128-byte records, so the cut falls on
        // a record boundary and b's record stays whole behind the padding. The file grows from 388
        // to 438 bytes.
        write_file(dir / DB, db.substr(0, 260) + std::string(50, 'x') + db.substr(260));
        // 164 is the third TOC record: 4 + 2 * 80. Left at 260, it would point into the x bytes
        // and the lookup below would miss.
        put32(dir / TOC, 164 + TR_DB_OFS, 310);
        // A fatal failure here keeps the test body from running, so the tool's output is compared
        // only once a plain lookup reaches the moved record.
        ASSERT_EQ(1, plain_find_record(W("/data/b.txt").c_str(), "/remote/b.txt", nullptr));
    }
};

} // namespace

TEST_F(ToolOffGrid, RecordNamedByItsTocRecordIsListed)
{
    tool_result r = kelodb({"list", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("/data/a.txt ==> /remote/a.txt  uploaded 2009-03-03T17:05:09.000Z  mod 2009-03-03T16:05:09.000Z  size "
              "1000  aux1 11  aux2 12\n"
              "/data/a.txt ==> /remote/a2.txt  uploaded 2009-03-03T17:05:09.000Z  mod 2009-03-03T16:05:09.000Z  size "
              "1000  aux1 21  aux2 22\n"
              "/data/b.txt ==> /remote/b.txt  uploaded 2009-03-03T18:05:09.000Z  mod 2009-03-03T17:05:09.000Z  size "
              "2000  aux1 31  aux2 32\n",
              r.out);
    // The prefix leaves b's pair alone, whose ofs must be the real 310 and not the grid's 260.
    r = kelodb({"list", "--json", "--dir", d(), "--remote-prefix", "/remote/b"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("{\"version\":1,\"command\":\"list\",\"local\":\"/data/b.txt\",\"remote\":\"/remote/b.txt\",\"ofs\":310,"
              "\"upload_time\":\"2009-03-03T18:05:09.000Z\",\"upload_time_raw\":128805771090000000,"
              "\"mod_time\":\"2009-03-03T17:05:09.000Z\",\"mod_time_raw\":128805735090000000,\"size\":2000,"
              "\"aux1\":31,\"aux2\":32,\"dangling\":false}\n",
              r.out);
}

TEST_F(ToolOffGrid, RecordIsCountedAndDumped)
{
    // Four records come from three saves: the grid slots at 4, 132 and 260, plus the one at 310.
    // The slot at 260 starts with the padding and is the invalid one.
    const std::string files = "KELO_UPLOAD_DB.db: 438 bytes, 4 upload records (1 invalid, 1 off the grid)\n"
                              "KELO_UPLOAD_TOC.db: 244 bytes, 3 TOC records\n"
                              "KELO_UPLOAD_NAMES.db: 41364 bytes, 5 name records\n";
    tool_result r = kelodb({"check", "--dir", d()});
    EXPECT_EQ(0, r.status);
    // Wasted space is a note and not a fault, hence status 0 and "sound".
    EXPECT_EQ(files + "note: KELO_UPLOAD_DB.db: record 2 at ofs 260 is invalid (wasted space)\nsound\n", r.out);
    r = kelodb({"check", "--json", "--dir", d()});
    EXPECT_NE(std::string::npos,
              r.out.find("{\"file\":\"KELO_UPLOAD_DB.db\",\"present\":true,\"size\":438,\"records\":4,\"invalid\":1,"
                         "\"off_grid\":1}"))
        << r.out;
    r = kelodb({"stats", "--dir", d()});
    // The comparison stops before the TOC's own "last record" line.
    EXPECT_EQ(files + "name records: 2 local, 3 remote\ndistinct local paths: 2\ndistinct remote paths: 3\n" +
                  "KELO_UPLOAD_DB.db: last record at ofs 310 of 2147483520 (0.00% full)\n",
              r.out.substr(0, r.out.find("KELO_UPLOAD_TOC.db: last record")));
    r = kelodb({"dump", "--dir", d()});
    EXPECT_EQ(0, r.status);
    // The dump keeps file order: the bad slot is reported as record[2], then b's record follows
    // from 310.
    EXPECT_EQ(
        "TOC DUMP:\n"
        "HASH:|" +
            ka() +
            "|, ofs:4\n"
            "HASH:|" +
            ka2() +
            "|, ofs:132\n"
            "HASH:|" +
            kb() +
            "|, ofs:310\n"
            "DB DUMP:\n"
            "File: /data/a.txt ==> /remote/a.txt ofs:4, mod:2009-3-3 16:5, siz:1000, uploaded at:2009-3-3 17:5\n"
            "File: /data/a.txt ==> /remote/a2.txt ofs:132, mod:2009-3-3 16:5, siz:1000, uploaded at:2009-3-3 17:5\n"
            "ERROR: kelo_dump_upload_db: record[2] is invalid!\n"
            "File: /data/b.txt ==> /remote/b.txt ofs:310, mod:2009-3-3 17:5, siz:2000, uploaded at:2009-3-3 18:5\n",
        r.out);
}
