// kelodb check on a sound store and on each kind of damage, through the
// built tool.
#include "tool_support.h"

#include "store/records.h"

#include <functional>

namespace fs = std::filesystem;

namespace {

// Each test saves a small store, reads or damages its bytes directly, then runs the built kelodb
// tool and compares its exit status and text exactly. The main test walks a table whose entries
// pair one change to the files with the report lines it must cause, rebuilding the store for each
// entry so that damage never adds up. Faults make the tool exit with 1, while notes alone leave
// the store sound with status 0. The offsets in the expected text follow from the fixed layout: a
// 4-byte header, then records of 128 bytes (DB), 80 bytes (TOC) or 8272 bytes (NAMES).
const char* const DB = "KELO_UPLOAD_DB.db";
const char* const TOC = "KELO_UPLOAD_TOC.db";
const char* const NAMES = "KELO_UPLOAD_NAMES.db";

// Grows the file by a copy of len of its own bytes. Passing a record's start and its full size
// keeps the file on the record grid, so the only damage is the duplicate. An offset past the end
// makes substr throw, and a len past the end is cut short.
void append_copy(const fs::path& p, std::size_t at, std::size_t len)
{
    std::string b = read_file(p);
    write_file(p, b + b.substr(at, len));
}

// One row of the damage table. The expected lines come from a function, so they are built only
// when the row is run.
struct damage {
    const char* name;
    // Gets the store's directory just after save_three, so it can rely on offsets such as 132 for
    // the second upload record.
    std::function<void(const fs::path&)> harm;
    // The lines between the file lines and the verdict: faults, then notes.
    std::function<std::vector<std::string>()> faults;
};

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class CheckDamage : public ToolStore {};

} // namespace

TEST_F(CheckDamage, SoundStoreExitsZero)
{
    save_three();
    // Taken before the tool runs, so the comparison at the end proves that check leaves the files
    // byte for byte as they were.
    auto before = dir_bytes(dir);
    tool_result r = kelodb({"check", "--dir", d()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(three_file_lines + "sound\n", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(before, dir_bytes(dir)) << "check wrote something";
}

TEST_F(CheckDamage, EmptyDirectoryIsNoStore)
{
    tool_result r = kelodb({"check", "--dir", d()});
    // Status 2 sets a check that found nothing to examine apart from 0 for sound and 1 for
    // damaged.
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("kelodb check: no store here: " + d() +
                  " holds no KELO_UPLOAD_DB.db, KELO_UPLOAD_TOC.db or KELO_UPLOAD_NAMES.db\n",
              r.err);
    // Looking for the three files must not create them.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(CheckDamage, EachKindIsReportedAndDanglingRecordsAreNotes)
{
    // Record n starts at the header plus n record sizes, counting from 0: toc1 is 4 + 80 = 84 and
    // toc2 is 4 + 160 = 164.
    const std::size_t toc1 = DB_FIRST_RECORD + TOC_RECORD_SIZE, toc2 = DB_FIRST_RECORD + 2 * TOC_RECORD_SIZE;
    // The second upload record, at 4 + 128 = 132.
    const std::size_t db1 = DB_FIRST_RECORD + UPLOAD_RECORD_SIZE;
    const damage cases[] = {
        {"db tail off the grid", [](const fs::path& dir) { write_file(dir / DB, read_file(dir / DB) + "12345"); },
         [] {
             // Three records end at 4 + 3 * 128 = 388, so five more bytes give 393. The whole
             // records are still read and raise nothing further.
             return std::vector<std::string>{
                 "KELO_UPLOAD_DB.db: length 393 is off the record grid: 5 bytes after the last whole 128-byte record"};
         }},
        {"toc cut short", [](const fs::path& dir) { cut(dir / TOC, 30); },
         [] {
             // 244 - 30 = 214 bytes hold two whole TOC records, up to 164, and 50 bytes of the
             // third. That third one named upload record 2, which is now dangling.
             return std::vector<std::string>{
                 "KELO_UPLOAD_TOC.db: length 214 is off the record grid: 50 bytes after the last whole 80-byte record",
                 "note: KELO_UPLOAD_DB.db: record 2 at ofs 260 (key " + kb() + ") is dangling: no TOC record names it"};
         }},
        {"names cut short", [](const fs::path& dir) { cut(dir / NAMES, 100); },
         [] {
             // Four whole name records end at 4 + 4 * 8272 = 33092, just where the last remote
             // name began. The upload record's fault comes before the length fault because faults
             // are listed by file, DB first and NAMES last.
             return std::vector<std::string>{
                 "KELO_UPLOAD_DB.db: record 2 at ofs 260: remote name ofs 33092 names no valid name record (past the "
                 "end of KELO_UPLOAD_NAMES.db)",
                 "KELO_UPLOAD_NAMES.db: length 41264 is off the record grid: 8172 bytes after the last whole "
                 "8272-byte record"};
         }},
        {"header overwritten", [](const fs::path& dir) { put32(dir / DB, 0, 0); },
         [] { return std::vector<std::string>{"KELO_UPLOAD_DB.db: header is 00 00 00 00, not CC AA FF AA"}; }},
        {"toc shorter than its header", [](const fs::path& dir) { write_file(dir / TOC, "\xCC\xAA"); },
         [] {
             // With only two bytes there are no TOC records to read, so every upload record is
             // dangling. The one fault is the length; the other three lines are notes.
             return std::vector<std::string>{
                 "KELO_UPLOAD_TOC.db: length 2 is shorter than the 4-byte header",
                 "note: KELO_UPLOAD_DB.db: record 0 at ofs 4 (key " + ka() + ") is dangling: no TOC record names it",
                 "note: KELO_UPLOAD_DB.db: record 1 at ofs 132 (key " + ka2() + ") is dangling: no TOC record names it",
                 "note: KELO_UPLOAD_DB.db: record 2 at ofs 260 (key " + kb() + ") is dangling: no TOC record names it"};
         }},
        {"invalid upload record", [db1](const fs::path& dir) { put32(dir / DB, db1 + UR_ID2, 0); },
         [] {
             // The same broken record appears twice: as a fault of the TOC record that points at
             // it, and as a note for the space it wastes. Without the TOC record it would be a
             // note alone.
             return std::vector<std::string>{
                 "KELO_UPLOAD_TOC.db: record 1 at ofs 84 points at ofs 132, an invalid record of KELO_UPLOAD_DB.db",
                 "note: KELO_UPLOAD_DB.db: record 1 at ofs 132 is invalid (wasted space)"};
         }},
        {"invalid toc record", [](const fs::path& dir) { put32(dir / TOC, DB_FIRST_RECORD + TR_ID1, 1); },
         [] {
             // An invalid TOC record is a fault in itself, and its position is not followed, so
             // the upload record it named counts as dangling.
             return std::vector<std::string>{"KELO_UPLOAD_TOC.db: record 0 at ofs 4 is invalid",
                                             "note: KELO_UPLOAD_DB.db: record 0 at ofs 4 (key " + ka() +
                                                 ") is dangling: no TOC record names it"};
         }},
        {"invalid name record",
         [](const fs::path& dir) { put32(dir / NAMES, DB_FIRST_RECORD + 2 * NAME_RECORD_SIZE + NR_ID1, 7); },
         [] {
             // Name record 2 starts at 4 + 2 * 8272 = 16548 and is the remote name of upload
             // record 1. Only that record refers to it, so there is one fault.
             return std::vector<std::string>{
                 "KELO_UPLOAD_DB.db: record 1 at ofs 132: remote name ofs 16548 names no valid name record (an "
                 "invalid record of KELO_UPLOAD_NAMES.db)",
                 "note: KELO_UPLOAD_NAMES.db: record 2 at ofs 16548 is invalid (wasted space)"};
         }},
        {"toc points past the db file", [toc1](const fs::path& dir) { put32(dir / TOC, toc1 + TR_DB_OFS, 900); },
         [] {
             return std::vector<std::string>{
                 "KELO_UPLOAD_TOC.db: record 1 at ofs 84 points at ofs 900, past the end of KELO_UPLOAD_DB.db",
                 "note: KELO_UPLOAD_DB.db: record 1 at ofs 132 (key " + ka2() +
                     ") is dangling: no TOC record names it"};
         }},
        {"toc points at the last, partial record",
         [](const fs::path& dir) { write_file(dir / DB, read_file(dir / DB).substr(0, 300)); },
         [] {
             // Two whole records end at 260, leaving 40 bytes of the third. A partial record
             // counts as past the end for the TOC, and it gets no dangling note because it is not
             // read as a record.
             return std::vector<std::string>{
                 "KELO_UPLOAD_DB.db: length 300 is off the record grid: 40 bytes after the last whole 128-byte record",
                 "KELO_UPLOAD_TOC.db: record 2 at ofs 164 points at ofs 260, past the end of KELO_UPLOAD_DB.db"};
         }},
        {"toc points before the first record", [toc1](const fs::path& dir) { put32(dir / TOC, toc1 + TR_DB_OFS, 0); },
         [] {
             return std::vector<std::string>{
                 "KELO_UPLOAD_TOC.db: record 1 at ofs 84 points at ofs 0, position 0 means none",
                 "note: KELO_UPLOAD_DB.db: record 1 at ofs 132 (key " + ka2() +
                     ") is dangling: no TOC record names it"};
         }},
        {"toc points between records", [toc1](const fs::path& dir) { put32(dir / TOC, toc1 + TR_DB_OFS, 100); },
         [] {
             // A valid position is 4 plus a multiple of 128; 100 lies inside the file but inside
             // record 0.
             return std::vector<std::string>{
                 "KELO_UPLOAD_TOC.db: record 1 at ofs 84 points at ofs 100, between records of KELO_UPLOAD_DB.db",
                 "note: KELO_UPLOAD_DB.db: record 1 at ofs 132 (key " + ka2() +
                     ") is dangling: no TOC record names it"};
         }},
        {"toc points at another key", [toc2](const fs::path& dir) { put32(dir / TOC, toc2 + TR_DB_OFS, 4); },
         [] {
             // Position 4 holds a valid record, so only comparing the keys shows the mistake.
             // Upload record 0 still has its own TOC record; record 2 has lost its only one.
             return std::vector<std::string>{
                 "KELO_UPLOAD_TOC.db: record 2 at ofs 164 points at ofs 4, a record with another key: " + ka() +
                     " instead of " + kb(),
                 "note: KELO_UPLOAD_DB.db: record 2 at ofs 260 (key " + kb() + ") is dangling: no TOC record names it"};
         }},
        {"two toc records for one key",
         [](const fs::path& dir) { append_copy(dir / TOC, DB_FIRST_RECORD, TOC_RECORD_SIZE); },
         [] {
             // The copy lands at the old end, 4 + 3 * 80 = 244. Both TOC records point at the same
             // valid upload record, so the repeated key is the only fault.
             return std::vector<std::string>{"KELO_UPLOAD_TOC.db: record 3 at ofs 244 repeats key " + ka() +
                                             " of record 0 at ofs 4"};
         }},
        {"upload record no toc record names",
         [db1](const fs::path& dir) { append_copy(dir / DB, db1, UPLOAD_RECORD_SIZE); },
         [] {
             // This row has a note and no fault, so it also covers the exit status 0 and the
             // verdict "sound" for a store with leftovers.
             return std::vector<std::string>{"note: KELO_UPLOAD_DB.db: record 3 at ofs 388 (key " + ka2() +
                                             ") is dangling: no TOC record names it"};
         }},
        {"name position past the names file",
         [](const fs::path& dir) { put32(dir / DB, DB_FIRST_RECORD + UR_LOCAL_NAME_OFS, 99999); },
         [] {
             return std::vector<std::string>{"KELO_UPLOAD_DB.db: record 0 at ofs 4: local name ofs 99999 names no "
                                             "valid name record (past the end of KELO_UPLOAD_NAMES.db)"};
         }},
        {"name position between records",
         [](const fs::path& dir) { put32(dir / DB, DB_FIRST_RECORD + UR_REMOTE_NAME_OFS, 10); },
         [] {
             return std::vector<std::string>{"KELO_UPLOAD_DB.db: record 0 at ofs 4: remote name ofs 10 names no "
                                             "valid name record (between records of KELO_UPLOAD_NAMES.db)"};
         }},
        {"name position 0", [](const fs::path& dir) { put32(dir / DB, DB_FIRST_RECORD + UR_LOCAL_NAME_OFS, 0); },
         [] {
             return std::vector<std::string>{"KELO_UPLOAD_DB.db: record 0 at ofs 4: local name ofs 0 names no "
                                             "valid name record (position 0 means none)"};
         }},
        {"names of another pair",
         [](const fs::path& dir) { put32(dir / DB, DB_FIRST_RECORD + UR_LOCAL_NAME_OFS, 24820); },
         [] {
             // 24820 is a valid local name record, but of the third pair. Each name passes by
             // itself; only working out the key from both names shows that they do not belong
             // together.
             return std::vector<std::string>{"KELO_UPLOAD_DB.db: record 0 at ofs 4: its names (local ofs 24820, "
                                             "remote ofs 8276) do not give its key " +
                                             ka()};
         }},
        {"names file missing", [](const fs::path& dir) { fs::remove(dir / NAMES); },
         [] {
             // Each upload record gives two faults, local before remote, so six in all. The
             // missing file adds no fault of its own.
             std::vector<std::string> v;
             const char* recs[] = {"0 at ofs 4", "1 at ofs 132", "2 at ofs 260"};
             // The first two pairs share a local path and so one name record, which is why 4
             // stands twice and three pairs need five name records.
             const char* local[] = {"4", "4", "24820"};
             const char* remote[] = {"8276", "16548", "33092"};
             for (int i = 0; i < 3; i++) {
                 v.push_back(std::string("KELO_UPLOAD_DB.db: record ") + recs[i] + ": local name ofs " + local[i] +
                             " names no valid name record (there is no KELO_UPLOAD_NAMES.db)");
                 v.push_back(std::string("KELO_UPLOAD_DB.db: record ") + recs[i] + ": remote name ofs " + remote[i] +
                             " names no valid name record (there is no KELO_UPLOAD_NAMES.db)");
             }
             return v;
         }},
        {"db file missing", [](const fs::path& dir) { fs::remove(dir / DB); },
         [] {
             // Each TOC record is reported by itself. The name records that nothing refers to any
             // more are not mentioned.
             return std::vector<std::string>{
                 "KELO_UPLOAD_TOC.db: record 0 at ofs 4 points at ofs 4, there is no KELO_UPLOAD_DB.db",
                 "KELO_UPLOAD_TOC.db: record 1 at ofs 84 points at ofs 132, there is no KELO_UPLOAD_DB.db",
                 "KELO_UPLOAD_TOC.db: record 2 at ofs 164 points at ofs 260, there is no KELO_UPLOAD_DB.db"};
         }},
    };
    for (const damage& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty directory, since some rows remove or shorten files and the offsets
        // hold only for a fresh save_three.
        fs::remove_all(dir);
        fs::create_directories(dir);
        save_three();
        c.harm(dir);
        auto before = dir_bytes(dir);
        tool_result r = kelodb({"check", "--dir", d()});
        std::vector<std::string> expected = c.faults();
        std::size_t faults = 0;
        // Adds one for each expected line that does not begin with "note: ", so the exit status
        // and the verdict's count both follow from the table.
        for (const std::string& line : expected) faults += line.compare(0, 6, "note: ") != 0;
        EXPECT_EQ(faults ? 1 : 0, r.status);
        EXPECT_EQ("", r.err);
        // The three file lines, the faults, the notes, the verdict.
        const std::vector<std::string> lines = lines_of(r.out);
        // Stops here on short output; the iterator range below would be invalid with fewer than
        // four lines.
        ASSERT_GE(lines.size(), 4u) << r.out;
        // The report has three file lines even when a file is missing, so skipping three at the
        // front and one at the end leaves exactly the faults and notes, in order.
        EXPECT_EQ(expected, std::vector<std::string>(lines.begin() + 3, lines.end() - 1));
        EXPECT_EQ(faults == 0 ? "sound" : "damaged: " + std::to_string(faults) + (faults == 1 ? " fault" : " faults"),
                  lines.back());
        EXPECT_EQ(before, dir_bytes(dir)) << "check wrote something";
    }
}

TEST_F(CheckDamage, FileLinesCountRecordsAndInvalidOnes)
{
    save_three();
    put32(dir / DB, DB_FIRST_RECORD + UR_ID1, 0);
    // Copies TOC record 1, taking the file from 244 to 324 bytes and from 3 to 4 records.
    append_copy(dir / TOC, DB_FIRST_RECORD + TOC_RECORD_SIZE, TOC_RECORD_SIZE);
    tool_result r = kelodb({"check", "--dir", d()});
    EXPECT_EQ(1, r.status);
    // A result of 0 from find means that the output begins with this text; the faults after it are
    // left to the table test. The invalid count is printed only where it is not zero, and an
    // invalid record is still part of the total.
    EXPECT_EQ(0u, r.out.find("KELO_UPLOAD_DB.db: 388 bytes, 3 upload records (1 invalid)\n"
                             "KELO_UPLOAD_TOC.db: 324 bytes, 4 TOC records\n"
                             "KELO_UPLOAD_NAMES.db: 41364 bytes, 5 name records\n"))
        << r.out;
}

TEST_F(CheckDamage, JsonListsEachFaultWithItsRecord)
{
    save_three();
    put32(dir / DB, DB_FIRST_RECORD + UPLOAD_RECORD_SIZE + UR_ID2, 0);
    tool_result r = kelodb({"check", "--dir", d(), "--json"});
    EXPECT_EQ(1, r.status);
    // The whole output is compared, so the order of the fields is fixed too. Unlike the plain
    // text, the JSON gives the invalid count even when it is 0.
    EXPECT_EQ("{\"version\":1,\"command\":\"check\",\"dir\":\"" + d() +
                  "\",\"files\":["
                  "{\"file\":\"KELO_UPLOAD_DB.db\",\"present\":true,\"size\":388,\"records\":3,\"invalid\":1},"
                  "{\"file\":\"KELO_UPLOAD_TOC.db\",\"present\":true,\"size\":244,\"records\":3,\"invalid\":0},"
                  "{\"file\":\"KELO_UPLOAD_NAMES.db\",\"present\":true,\"size\":41364,\"records\":5,\"invalid\":0}],"
                  "\"faults\":["
                  "{\"kind\":\"toc_invalid_target\",\"file\":\"KELO_UPLOAD_TOC.db\",\"index\":1,\"ofs\":84,"
                  "\"message\":\"KELO_UPLOAD_TOC.db: record 1 at ofs 84 points at ofs 132, an invalid record of "
                  "KELO_UPLOAD_DB.db\"}],"
                  "\"notes\":["
                  "{\"kind\":\"wasted_record\",\"file\":\"KELO_UPLOAD_DB.db\",\"index\":1,\"ofs\":132,"
                  "\"message\":\"KELO_UPLOAD_DB.db: record 1 at ofs 132 is invalid (wasted space)\"}],"
                  "\"sound\":false}\n",
              r.out);
}

TEST_F(CheckDamage, SoundJsonHasNoFaults)
{
    save_three();
    tool_result r = kelodb({"check", "--json", "--dir", d()});
    EXPECT_EQ(0, r.status);
    // Only the end of the output is compared: both lists must be present as empty arrays, not left
    // out.
    EXPECT_NE(std::string::npos, r.out.find(",\"faults\":[],\"notes\":[],\"sound\":true}\n")) << r.out;
}

TEST_F(CheckDamage, ProgressOnlyOnATerminalForALargeStore)
{
    // A sound store of 17 MB: name records that no upload record uses.
    std::string names(DB_HEADER_SIZE, '\0');
    kelo_put_u32(reinterpret_cast<unsigned char*>(&names[0]), DB_MAGIC);
    std::vector<unsigned char> rec(NAME_RECORD_SIZE);
    for (int i = 0; i < 2100; i++) {
        // Zeroing the record first also ends the name, since the copy below writes no terminator.
        // The longest path, "/remote/2099", has 12 characters.
        name_record nr = {};
        nr.id1 = nr.id2 = DB_MAGIC;
        nr.is_remote = 1;
        std::string path = "/remote/" + std::to_string(i);
        // The hash is taken from the same path that is stored, so name and hash agree in each
        // record.
        kelo_string_hash(path.c_str(), nr.hash);
        std::copy(path.begin(), path.end(), nr.name);
        kelo_encode_name_record(&nr, rec.data());
        names.append(reinterpret_cast<const char*>(rec.data()), rec.size());
    }
    // 2100 records and the header make 4 + 2100 * 8272 = 17371204 bytes. The other two files are
    // absent, and check still calls the store sound.
    write_file(dir / NAMES, names);

    // Here standard error is not a terminal, so even a store of this size must show no progress.
    tool_result piped = kelodb({"check", "--dir", d()});
    EXPECT_EQ(0, piped.status);
    EXPECT_EQ("", piped.err);

    // Comes after the piped run, so that part is tested even where script is missing.
    if (run_program({"script", "--version"}).status != 0) GTEST_SKIP() << "no script(1) to give the tool a terminal";
    // script runs the command on a pseudo-terminal and copies what appears there to its own
    // output. Sending the tool's standard output to /dev/null leaves just standard error to be
    // seen, and -e passes on the tool's exit status for the check below.
    tool_result tty = run_program(
        {"script", "-qec", std::string(KELODB_PATH) + " check --dir '" + d() + "' >/dev/null", "/dev/null"});
    EXPECT_EQ(0, tty.status);
    // The carriage return shows that the progress line is rewritten in place.
    EXPECT_NE(std::string::npos, tty.out.find("\rkelodb check: reading KELO_UPLOAD_NAMES.db 100%")) << tty.out;
    // Asked off, or off by itself with --json, on a terminal too.
    for (const char* off : {"--no-progress", "--json"}) {
        SCOPED_TRACE(off);
        tty =
            run_program({"script", "-qec",
                         std::string(KELODB_PATH) + " check " + off + " --dir '" + d() + "' >/dev/null", "/dev/null"});
        EXPECT_EQ(0, tty.status);
        EXPECT_EQ(std::string::npos, tty.out.find("reading")) << tty.out;
    }
}

TEST_F(CheckDamage, NameRecordSharedAcrossEncodingsIsSound)
{
    // The remote path /data/a.txt is stored first, as 8-bit text; the local
    // path with the same UTF-8 form then shares that record.
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 1, 1, 0, 0, W("/x").c_str(), "/data/a.txt"));
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 1, 1, 0, 0, W("/data/a.txt").c_str(), "/remote/a.txt"));
    tool_result r = kelodb({"check", "--dir", d()});
    EXPECT_EQ(0, r.status) << r.out;
    // Four paths need only three name records: 4 + 3 * 8272 = 24820 bytes. A second record for the
    // shared path would make it 33092.
    EXPECT_EQ("KELO_UPLOAD_DB.db: 260 bytes, 2 upload records\n"
              "KELO_UPLOAD_TOC.db: 164 bytes, 2 TOC records\n"
              "KELO_UPLOAD_NAMES.db: 24820 bytes, 3 name records\n"
              "sound\n",
              r.out);
}
