// The store's interface for the tool: configuration with a result, reading
// the store files as far as their sizes when opened, and telling a refused
// lock from other failures.
#include "fault.h"
#include "platform/platform.h"
#include "maintenance/examine.h"
#include "maintenance/store_check.h"
#include "store_test_util.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test drives the store through the calls that return a kelo_result and compares code and
// file together. Reads go through kelo_read_store, which hands a callback the opened store and a
// context pointer; the callbacks capture nothing, so whatever they find travels back through that
// pointer. Lock and open failures are provoked by swapping an entry of plat or arming a fault, and
// both have to be undone before the next call that should succeed.
class Examine : public Store {};

// One directory layout and the answer expected for it. make fills the directory it is given and
// returns the path to configure, which may be a file in it or a name that does not exist.
struct configure_case {
    const char* what;
    std::function<fs::path(const fs::path& dir)> make; // returns the directory to configure
    kelo_result result;
};

// A log and a dump alone do not count as a store, while a names file or a DB file holding just the
// magic does. A path that is a regular file is answered like a directory without a store; a path
// that is not there blames the directory itself.
TEST_F(Examine, ConfigureSaysWhatIsThere)
{
    const configure_case cases[] = {
        {"an empty directory", [](const fs::path& d) { return d; }, kelo_fail(KELO_MISSING, KELO_FILE_STORE)},
        {"only a log and a dump",
         [](const fs::path& d) {
             write_file(d / "KELO_UPLOAD_DB.log", "x\n");
             write_file(d / "KELO_UPLOAD_DB.txt", "x\n");
             return d;
         },
         kelo_fail(KELO_MISSING, KELO_FILE_STORE)},
        {"only a names file",
         [](const fs::path& d) {
             write_file(d / "KELO_UPLOAD_NAMES.db", MAGIC);
             return d;
         },
         kelo_ok()},
        {"only a DB file",
         [](const fs::path& d) {
             write_file(d / "KELO_UPLOAD_DB.db", MAGIC);
             return d;
         },
         kelo_ok()},
        {"a regular file",
         [](const fs::path& d) {
             write_file(d / "plain", "x");
             return d / "plain";
         },
         kelo_fail(KELO_MISSING, KELO_FILE_STORE)},
        {"nothing", [](const fs::path& d) { return d / "missing"; }, kelo_fail(KELO_MISSING, KELO_FILE_DIR)},
    };
    for (const configure_case& c : cases) {
        fs::path sub = dir / "case";
        // The cases share one path, so files left by the previous case would otherwise decide this
        // one's answer.
        fs::remove_all(sub);
        fs::create_directory(sub);
        // make runs while the argument is being built, so the files exist before the call looks.
        // The temporary wide string lives until the full expression ends, which keeps its c_str()
        // valid during the call.
        EXPECT_EQ(c.result, kelo_configure_quietly(wide_path(c.make(sub)).c_str(), 1)) << c.what;
    }
    // A refused directory leaves the last one in place; nothing is logged.
    ASSERT_EQ(kelo_fail(KELO_MISSING, KELO_FILE_STORE), kelo_configure_quietly(wide_path(dir).c_str(), 1));
    EXPECT_EQ(kelo_fail(KELO_TOO_LONG, KELO_FILE_DIR), kelo_configure_quietly(wstr(8190, 'a').c_str(), 1));
    EXPECT_EQ(kelo_fail(KELO_EMPTY_PATH, KELO_FILE_DIR), kelo_configure_quietly(nullptr, 1));
    write_file(toc(), MAGIC);
    // With a TOC file but no DB file the dump still writes its TOC heading before it fails on the
    // DB file.
    EXPECT_EQ(kelo_fail(KELO_CANNOT_OPEN, KELO_FILE_DB), kelo_store_dump(nullptr, nullptr, KELO_LOCK_WAIT_MS));
    EXPECT_EQ(native_text("TOC DUMP:\n"), read_file(dump()));
    // Finding the line at position 0 also shows that the refused calls above put nothing in the
    // log ahead of it.
    EXPECT_EQ(0u, log().find(native_text("ERROR: kelo_dump_upload_db: Cannot open DB File\n:"))) << log();
}

struct read_log {
    std::vector<std::int64_t> db_positions;
    std::vector<int> at; // kelo_record_at's code for each probe
    std::string header;
    int toc_present;
};

// Returning 1 lets the walk go on to the next record.
int note(void* ctx, std::int64_t pos, const unsigned char*)
{
    static_cast<read_log*>(ctx)->db_positions.push_back(pos);
    return 1;
}

// With a 265-byte file, 137 is the last position that fits, since 137 + 128 = 265; 138 would need
// one byte more.
const std::int64_t probes[] = {-1, 0, 4, 100, 137, 138, 1000};

TEST_F(Examine, ReadGivesWholeRecordsWithinTheSizeAtOpen)
{
    // Two whole records and 5 bytes of a third: 265 bytes.
    write_file(db(), MAGIC + std::string(256, 'r') + "tail!");
    read_log r;
    int result = 0;
    kelo_result read = kelo_read_store(
        [](const kelo_examine_store* s, void* ctx) {
            read_log* r = static_cast<read_log*>(ctx);
            r->header.assign(reinterpret_cast<const char*>(s->file[KELO_FILE_DB].header), DB_HEADER_SIZE);
            r->toc_present = s->file[KELO_FILE_TOC].present;
            if (!kelo_is_ok(kelo_each_record(s, KELO_FILE_DB, note, r))) return 0;
            std::vector<unsigned char> buf(UPLOAD_RECORD_SIZE);
            for (std::int64_t pos : probes) r->at.push_back(kelo_record_at(s, KELO_FILE_DB, pos, buf.data()).code);
            // The eighth entry of at: the TOC file was never written, so even a position just past
            // a header is missing.
            r->at.push_back(kelo_record_at(s, KELO_FILE_TOC, 4, buf.data()).code);
            // An arbitrary value, distinct from the initial 0 and from the 0 of a failed walk, to
            // show that the callback's own return value reaches result.
            return 7;
        },
        &r, &result);
    EXPECT_EQ(kelo_ok(), read);
    EXPECT_EQ(7, result);
    EXPECT_EQ(MAGIC, r.header);
    EXPECT_EQ(0, r.toc_present);
    // Records start after the 4-byte header: 4, then 4 + 128 = 132. The next would start at 260,
    // where 5 bytes are left, so it is not delivered.
    EXPECT_EQ((std::vector<std::int64_t>{4, 132}), r.db_positions);
    // Any position whose 128 bytes lie within the 265: 0 to 137.
    const int in = KELO_OK, out = KELO_MISSING;
    EXPECT_EQ((std::vector<int>{out, in, in, in, in, out, out, out}), r.at);
}

TEST_F(Examine, AFileThatGrowsIsReadOnlyToItsSizeAtOpen)
{
    write_file(db(), MAGIC + std::string(128, 'r'));
    std::vector<std::int64_t> seen;
    struct ctx_t {
        fs::path db;
        std::vector<std::int64_t>* seen;
    } ctx = {db(), &seen};
    kelo_read_store(
        [](const kelo_examine_store* s, void* c) {
            ctx_t* x = static_cast<ctx_t*>(c);
            // The file grows from 132 to 1412 bytes while the store is open. A walk that asked for
            // the size again would deliver eleven records instead of the one at 4.
            write_file(x->db, read_file(x->db) + std::string(10 * 128, 'g'));
            return kelo_is_ok(kelo_each_record(
                s, KELO_FILE_DB,
                [](void* v, std::int64_t pos, const unsigned char*) {
                    static_cast<std::vector<std::int64_t>*>(v)->push_back(pos);
                    return 1;
                },
                x->seen));
        },
        &ctx, nullptr);
    EXPECT_EQ(std::vector<std::int64_t>{4}, seen);
}

// Stands in for plat.lock; its 0 means the lock was not granted.
int refuse_lock(int, int, std::uint32_t)
{
    return 0;
}

struct lock_call {
    const char* what;
    std::function<kelo_result(const wstr& a)> call;
};

int read_nothing(const kelo_examine_store*, void*)
{
    return 1;
}

TEST_F(Examine, ARefusedLockIsToldFromOtherFailures)
{
    const wstr a = make_local("a.txt", "a");
    // The pair must already be stored, or the lookup could not succeed once the lock works again.
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r"));
    const lock_call calls[] = {
        {"save", [](const wstr& a) { return kelo_store_save(1, 2, 3, 4, 5, a.c_str(), "/r", KELO_LOCK_WAIT_MS); }},
        {"lookup",
         [](const wstr& a) {
             return kelo_store_lookup(a.c_str(), "/r", nullptr, nullptr, nullptr, nullptr, KELO_LOCK_WAIT_MS);
         }},
        {"dump", [](const wstr&) { return kelo_store_dump(nullptr, nullptr, KELO_LOCK_WAIT_MS); }},
        {"read", [](const wstr&) { return kelo_read_store(read_nothing, nullptr, nullptr); }},
    };
    for (const lock_call& c : calls) {
        plat.lock = refuse_lock;
        EXPECT_EQ(kelo_fail(KELO_BUSY, KELO_FILE_DB), c.call(a)) << c.what;
        // Puts back the whole platform table, so the same call succeeding next shows that the lock
        // alone caused the failure.
        plat = plat_os;
        EXPECT_EQ(kelo_ok(), c.call(a)) << c.what;
    }
    // A DB file that cannot be opened fails the reader's lock, but no lock
    // was refused.
    fault_arm(FAULT_OPEN, 1, KELO_W("KELO_UPLOAD_DB.db"));
    EXPECT_EQ(kelo_fail(KELO_CANNOT_LOCK, KELO_FILE_DB), kelo_read_store(read_nothing, nullptr, nullptr));
    fault_reset();
}

} // namespace

// The record a repair keeps for a key, as one decision: the one the first
// TOC record of its key names, else the last of its key in the DB file.
TEST_F(Examine, KeptUploadRecordsAreTheOnesTheNewTocNames)
{
    const std::string ka = text_key("a"), kb = text_key("b"), kc = text_key("c");
    write_file(db(), MAGIC + upload_rec(ka, 1, 2, 3, 4, 5, 0, 0) + upload_rec(ka, 1, 2, 3, 4, 5, 0, 0) +
                         upload_rec(kb, 1, 2, 3, 4, 5, 0, 0) + upload_rec(kb, 1, 2, 3, 4, 5, 0, 0) +
                         upload_rec(kc, 1, 2, 3, 4, 5, 0, 0));
    // b's TOC record names a's record: b is kept by its last record; c's key
    // field runs on into other bytes, so that record is no key's.
    std::string c_field = toc_rec(kc, 516);
    // The replacement has the length of what it replaces, so the record keeps its size and the TOC
    // record after it stays aligned.
    c_field.replace(TR_HASH + kc.size(), KELO_KEY_FIELD - kc.size(), std::string(KELO_KEY_FIELD - kc.size(), 'x'));
    write_file(toc(), MAGIC + toc_rec(ka, 4) + toc_rec(kb, 132) + c_field + toc_rec(ka, 132));
    std::vector<std::pair<std::string, std::int32_t>> kept;
    int result = 0;
    ASSERT_EQ(kelo_ok(), kelo_read_store(
                             [](const kelo_examine_store* s, void* ctx) {
                                 std::vector<toc_record> v;
                                 // Returning 0 leaves result at 0, so a failure in here shows up
                                 // in the check after the read.
                                 if (!kelo_is_ok(kelo_kept_upload_records(s, &v))) return 0;
                                 auto* out = static_cast<std::vector<std::pair<std::string, std::int32_t>>*>(ctx);
                                 for (const toc_record& t : v) out->emplace_back(t.hash, t.db_ofs);
                                 return 1;
                             },
                             &kept, &result));
    EXPECT_EQ(1, result);
    // a keeps 4 although its later TOC record names 132. b's TOC record points at 132, which is
    // a's, so b falls back to its last record, 388. c has no usable TOC record and keeps its only
    // one, 516. The order is compared too.
    EXPECT_EQ((std::vector<std::pair<std::string, std::int32_t>>{{ka, 4}, {kb, 388}, {kc, 516}}), kept);
}
