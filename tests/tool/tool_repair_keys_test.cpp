// kelodb check and repair on key fields that lost their terminating zero
// byte, and on records of one pair copied into another's.
#include "plain_store.h"
#include "tool_support.h"

#include "store/records.h"

namespace fs = std::filesystem;

namespace {

const char* const DB = "KELO_UPLOAD_DB.db";
const char* const TOC = "KELO_UPLOAD_TOC.db";

int found(const std::string& local, const std::string& remote)
{
    return plain_find_record(W(local).c_str(), remote.c_str(), nullptr);
}

// Overwrites the bytes of file p from at with bytes.
void overwrite(const fs::path& p, std::size_t at, const std::string& bytes)
{
    std::string b = read_file(p);
    b.replace(at, bytes.size(), bytes);
    write_file(p, b);
}

struct unended {
    const char* name;
    const char* file;
    std::string tail; // written over the 10 zero bytes after the key
    std::vector<std::string> check, repair, after;
};

class KeyField : public ToolStore {};

} // namespace

TEST_F(KeyField, WithoutItsTerminatorIsDamageOfThatRecord)
{
    const std::string db_note = "note: KELO_UPLOAD_DB.db: record 1 at ofs 132: its key field has no terminating zero "
                                "byte, so it is no pair's record (wasted space; its pair's next save stores it anew)";
    const unended cases[] = {
        {"upload record, 64 bytes of key text",
         DB,
         "_012345678",
         {"KELO_UPLOAD_TOC.db: record 1 at ofs 84 points at ofs 132, a record with another key: " + ka2() +
              "_012345678 instead of " + ka2(),
          db_note, "damaged: 1 fault"},
         {"repaired: KELO_UPLOAD_TOC.db: record 1 at ofs 84 dropped: ofs 132 names no valid upload record of its key",
          "repaired: KELO_UPLOAD_TOC.db: written anew with 2 TOC records", db_note, "sound"},
         {db_note, "sound"}},
        {"upload record, the key run on into other bytes",
         DB,
         std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x7f", 10),
         {},
         {"repaired: KELO_UPLOAD_TOC.db: record 1 at ofs 84 dropped: ofs 132 names no valid upload record of its key",
          "repaired: KELO_UPLOAD_TOC.db: written anew with 2 TOC records", db_note, "sound"},
         {db_note, "sound"}},
        {"TOC record",
         TOC,
         "_012345678",
         {"KELO_UPLOAD_TOC.db: record 1 at ofs 84: its key field has no terminating zero byte, so it names no key",
          "note: KELO_UPLOAD_DB.db: record 1 at ofs 132 (key " + ka2() + ") is dangling: no TOC record names it",
          "damaged: 1 fault"},
         {"repaired: KELO_UPLOAD_TOC.db: record 1 at ofs 84 dropped: its key field has no terminating zero byte",
          "repaired: KELO_UPLOAD_TOC.db: record added for key " + ka2() + ", upload record at ofs 132",
          "repaired: KELO_UPLOAD_TOC.db: written anew with 3 TOC records", "sound"},
         {"sound"}},
    };
    for (const unended& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        save_three();
        // Record 1 of either file, for /data/a.txt ==> /remote/a2.txt.
        const std::size_t key_end = std::string(c.file) == DB ? 132 + UR_HASH + 54 : 84 + TR_HASH + 54;
        overwrite(dir / c.file, key_end, c.tail);
        const int found_before = found("/data/a.txt", "/remote/a2.txt");

        tool_result r = kelodb({"check", "--dir", d()});
        EXPECT_EQ(1, r.status);
        std::vector<std::string> lines = lines_of(r.out);
        if (!c.check.empty()) { EXPECT_EQ(c.check, std::vector<std::string>(lines.begin() + 3, lines.end())) << r.out; }
        tool_result dry = kelodb({"repair", "--dry-run", "--dir", d()});
        r = kelodb({"repair", "--dir", d()});
        EXPECT_EQ(0, r.status) << r.out << r.err;
        EXPECT_EQ(r.status, dry.status) << dry.out;
        lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(c.repair, std::vector<std::string>(lines.begin() + 1, lines.end())) << r.out;
        r = kelodb({"check", "--dir", d()});
        EXPECT_EQ(0, r.status) << r.out;
        lines = lines_of(r.out);
        EXPECT_EQ(c.after, std::vector<std::string>(lines.begin() + 3, lines.end())) << r.out;
        // Nothing found before is lost, and the other pairs are untouched.
        EXPECT_GE(found("/data/a.txt", "/remote/a2.txt"), found_before);
        EXPECT_EQ(1, found("/data/a.txt", "/remote/a.txt"));
        EXPECT_EQ(1, found("/data/b.txt", "/remote/b.txt"));

        // A second repair changes nothing; the pair saves again, and stays sound.
        const auto repaired = dir_bytes(dir);
        r = kelodb({"repair", "--dir", d()});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(std::string::npos, r.out.find("repaired: ")) << r.out;
        auto now = dir_bytes(dir);
        EXPECT_EQ(repaired.at(DB), now.at(DB));
        EXPECT_EQ(repaired.at(TOC), now.at(TOC));
        save_three();
        EXPECT_EQ(1, found("/data/a.txt", "/remote/a2.txt"));
        r = kelodb({"check", "--dir", d()});
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_EQ(0, kelodb({"repair", "--dir", d()}).status);
    }
}

// A DB file cut inside its last record, and 71 bytes of record 0 from
// inside its key copied into record 1's key field 10 bytes further on: the
// key text runs past record 1's field without a terminator.
TEST_F(KeyField, CutDbWithPartOfOneRecordCopiedIntoAnotherRepairsSound)
{
    save_three();
    cut(dir / DB, 100);
    std::string db = read_file(dir / DB);
    db.replace(132 + UR_HASH + 20, 71, db.substr(4 + UR_HASH + 10, 71));
    write_file(dir / DB, db);
    EXPECT_EQ(1, found("/data/a.txt", "/remote/a.txt"));

    tool_result dry = kelodb({"repair", "--dry-run", "--dir", d()});
    tool_result r = kelodb({"repair", "--dir", d()});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(r.status, dry.status) << dry.out;
    r = kelodb({"check", "--dir", d()});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(1, found("/data/a.txt", "/remote/a.txt"));
    save_three();
    for (const char* remote : {"/remote/a.txt", "/remote/a2.txt"}) EXPECT_EQ(1, found("/data/a.txt", remote));
    EXPECT_EQ(1, found("/data/b.txt", "/remote/b.txt"));
    EXPECT_EQ(0, kelodb({"check", "--dir", d()}).status);
}

// Compaction keeps what repair would keep: a record whose key field runs on
// without its terminator is no pair's, and goes.
TEST_F(KeyField, CompactDropsARecordWithoutItsTerminator)
{
    save_three();
    overwrite(dir / DB, 132 + UR_HASH + 54, "_012345678");
    tool_result r = kelodb({"compact", "--dir", d()});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("dropped: 1 upload record no pair keeps, 0 invalid upload records\n"))
        << r.out;
    r = kelodb({"check", "--dir", d()});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(1, found("/data/a.txt", "/remote/a.txt"));
    EXPECT_EQ(1, found("/data/b.txt", "/remote/b.txt"));
    save_three();
    EXPECT_EQ(1, found("/data/a.txt", "/remote/a2.txt"));
    EXPECT_EQ(0, kelodb({"check", "--dir", d()}).status);
}
