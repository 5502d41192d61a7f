// A lookup that finds nothing says why: no record, a file it could not read,
// or a record that is not what it should be, each to the top.
#include "fault.h"
#include "store/operations.h"
#include "store_test_util.h"

#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

class LookupResults : public Store {};

// One row of the table: the damage done to a good store and the result the lookup must then give.
// The lambdas capture nothing, so the fixture is handed to them.
struct result_case {
    const char* what;
    std::function<void(LookupResults*)> prepare; // after (a.txt, /r) was saved
    const char* remote;                          // asked for with a.txt
    kelo_result want;
};

TEST_F(LookupResults, NoRecordUnreadAndDamagedStayApart)
{
    const result_case cases[] = {
        {"the pair's record", [](LookupResults*) {}, "/r", kelo_ok()},
        {"no store at all",
         [](LookupResults* t) {
             // With all three files gone the result is the same as for a pair never saved:
             // missing, naming the TOC file.
             fs::remove(t->db());
             fs::remove(t->toc());
             fs::remove(t->names());
         },
         "/r", kelo_fail(KELO_MISSING, KELO_FILE_TOC)},
        {"another pair", [](LookupResults*) {}, "/other", kelo_fail(KELO_MISSING, KELO_FILE_TOC)},
        {"the TOC file cannot be read", [](LookupResults*) { fault_arm(FAULT_PREAD, 1, KELO_W("KELO_UPLOAD_TOC.db")); },
         "/r", kelo_fail(KELO_CANNOT_READ, KELO_FILE_TOC)},
        {"the upload record cannot be read",
         [](LookupResults*) { fault_arm(FAULT_PREAD, 1, KELO_W("KELO_UPLOAD_DB.db")); }, "/r",
         kelo_fail(KELO_CANNOT_READ, KELO_FILE_DB)},
        {"the upload record is zeros",
         [](LookupResults* t) { write_file(t->db(), "\xcc\xaa\xff\xaa" + std::string(128, '\0')); }, "/r",
         kelo_fail(KELO_DAMAGED, KELO_FILE_DB)},
        {"the TOC record names position 0",
         [](LookupResults* t) {
             // Past the 4 bytes that open the file, the first record holds the position of its
             // upload record 72 bytes in, at file offset 76. A sole record sits at 4, after the DB
             // file's own first 4 bytes, so 0 can't be a record's position.
             std::string toc = read_file(t->toc());
             toc.replace(4 + 72, 4, std::string(4, '\0'));
             write_file(t->toc(), toc);
         },
         "/r", kelo_fail(KELO_DAMAGED, KELO_FILE_TOC)},
    };
    const wstr a = local("a.txt");
    write_file(file("a.txt"), "a");
    for (const result_case& c : cases) {
        // Each case starts from no store, so damage from the one before is gone and the pair's
        // record is again the first in each file.
        for (const fs::path& p : {db(), toc(), names()}) fs::remove(p);
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r")) << c.what;
        // Must follow the save: a fault armed earlier could strike the save instead of the lookup.
        c.prepare(this);
        EXPECT_EQ(c.want, kelo_store_lookup(a.c_str(), c.remote, nullptr, nullptr, nullptr, nullptr, KELO_LOCK_WAIT_MS))
            << c.what;
        // Keeps a fault still armed from reaching the next case's save.
        fault_reset();
    }
}

} // namespace
