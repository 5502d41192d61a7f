// Neighbours that ask for delete access to a store file: sync, backup and
// scanning tools open a file that way before they move, replace or
// quarantine it, and rename it meanwhile. The store files share deleting, so
// only the holder's own share mode decides what our calls may do.
#include "fault.h"
#include "holder_win32.h"
#include "store_test_util.h"

namespace fs = std::filesystem;

namespace {

class Neighbours : public OnePair {
  protected:
    void SetUp() override
    {
        OnePair::SetUp();
        set_upload_db_log_level(0); // failures only
        make_local("a.txt", "a");   // a lookup reads its current facts
    }
};

struct held_case {
    const char* file;
    const wchar_t* share; // the holder's share mode
    bool reads;           // a lookup goes through
    bool writes;          // a new pair's save goes through
    bool lookup_refused;  // the lookup could not open the file (and says so)
};

// Each store file held, for reading and deleting, in each share mode, for
// longer than a call waits. The scan cache is kept from answering, so that
// every lookup opens all three files; one that cannot read the names file
// still finds its record, and says nothing of it.
TEST_F(Neighbours, StoreFileHeldWithDeleteAccessInEachShareMode)
{
    ASSERT_EQ(1, save(1));
    fault_hide_scan_cache(true);
    const held_case cases[] = {
        {"KELO_UPLOAD_DB.db", L"none", false, false, true},
        {"KELO_UPLOAD_DB.db", L"read", true, false, false},
        {"KELO_UPLOAD_DB.db", L"readwrite", true, true, false},
        {"KELO_UPLOAD_DB.db", L"readwritedelete", true, true, false},
        {"KELO_UPLOAD_TOC.db", L"none", false, false, true},
        {"KELO_UPLOAD_TOC.db", L"read", true, false, false},
        {"KELO_UPLOAD_TOC.db", L"readwrite", true, true, false},
        {"KELO_UPLOAD_TOC.db", L"readwritedelete", true, true, false},
        {"KELO_UPLOAD_NAMES.db", L"none", true, false, false},
        {"KELO_UPLOAD_NAMES.db", L"read", true, false, false},
        {"KELO_UPLOAD_NAMES.db", L"readwrite", true, true, false},
        {"KELO_UPLOAD_NAMES.db", L"readwritedelete", true, true, false},
    };
    int n = 0;
    for (const held_case& c : cases) {
        const std::string name = c.file;
        const std::string what = name + " shared " + U8(wstr(c.share, c.share + wcslen(c.share)));
        clear_log();
        const files_bytes before = store_bytes();
        const wstr fresh = make_local(("new" + std::to_string(++n) + ".txt").c_str(), "n");
        holder mover;
        ASSERT_EQ("held", start_holder(file(c.file), (std::wstring(c.share) + L" delete").c_str(), &mover)) << what;
        // A lookup of the pair saved first.
        EXPECT_EQ(c.reads ? 1u : 0u, looked_up_aux1()) << what;
        EXPECT_EQ(c.writes ? 1 : 0, kelo_save_upload_record_for(1, 2, 3, 100 + n, 5, fresh.c_str(), "/r")) << what;
        EXPECT_EQ(0, stop_holder(&mover)) << what;
        std::string expected;
        if (c.lookup_refused) expected += "ERROR: Cannot open " + shown(c.file) + "\n";
        if (!c.writes) {
            expected += "ERROR: Cannot open " + shown(c.file) + "\n";
            if (name == "KELO_UPLOAD_DB.db") expected += "Bad upload_db_fd!\n";
        }
        EXPECT_EQ(native_text(expected), log()) << what;
        if (!c.writes) expect_unchanged(before, what);
        std::uint64_t aux = 0;
        EXPECT_EQ(c.writes ? 1 : 0, kelo_lookup_upload_record_l(fresh.c_str(), "/r", nullptr, &aux, nullptr, nullptr))
            << what;
        EXPECT_EQ(c.writes ? 100u + n : 0u, aux) << what;
    }
    EXPECT_EQ(1u, looked_up_aux1());
}

// A neighbour moves the TOC file away and back again and again while a
// client looks its pairs up: no rename is refused because a call has the
// file open, and once the neighbour is done the store is whole.
TEST_F(Neighbours, RenamesBesideCallsAreNotRefused)
{
    for (std::uint64_t aux = 1; aux <= 20; aux++)
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, aux, 5, local("a.txt").c_str(),
                                                 ("/r" + std::to_string(aux)).c_str()));
    holder mover;
    ASSERT_EQ("renaming", start_holder(toc(), L"rename 2000", &mover));
    // Lookups only read: none of them can make a TOC file while it is away.
    int calls = 0;
    const DWORD end = GetTickCount() + 2000;
    while (GetTickCount() < end) {
        kelo_lookup_upload_record_l(l.c_str(), ("/r" + std::to_string(1 + calls % 20)).c_str(), nullptr, nullptr,
                                    nullptr, nullptr);
        calls++;
    }
    EXPECT_EQ(0, stop_holder(&mover)) << "renames refused, beside " << calls << " lookups";
    EXPECT_FALSE(fs::exists(fs::path(toc().wstring() + L".moved")));
    for (std::uint64_t aux = 1; aux <= 20; aux++) {
        std::uint64_t found = 0;
        EXPECT_EQ(1, kelo_lookup_upload_record_l(l.c_str(), ("/r" + std::to_string(aux)).c_str(), nullptr, &found,
                                                 nullptr, nullptr))
            << aux;
        EXPECT_EQ(aux, found);
    }
}

// Between two calls a neighbour renames an older copy of the TOC file over
// it (as a restore or a compaction puts a file in place): the next calls
// read the file now at the path, not what an earlier call knew of the old one.
TEST_F(Neighbours, TocFileReplacedBetweenCallsIsReadAnew)
{
    ASSERT_EQ(1, save(1));
    ASSERT_EQ(1u, looked_up_aux1());
    const fs::path copy = file("TOC.copy");
    fs::copy_file(toc(), copy);
    const wstr second = make_local("b.txt", "b");
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 7, 5, second.c_str(), "/r"));
    std::uint64_t aux = 0;
    ASSERT_EQ(1, kelo_lookup_upload_record_l(second.c_str(), "/r", nullptr, &aux, nullptr, nullptr));
    ASSERT_TRUE(MoveFileExW(copy.wstring().c_str(), toc().wstring().c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(toc_rec(k, 4), read_file(toc()).substr(4));
    clear_log();
    EXPECT_EQ(0, kelo_lookup_upload_record_l(second.c_str(), "/r", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(1u, looked_up_aux1());
    // Saved again, the pair gets a TOC record in the file now in place.
    EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 8, 5, second.c_str(), "/r"));
    EXPECT_EQ(1, kelo_lookup_upload_record_l(second.c_str(), "/r", nullptr, &aux, nullptr, nullptr));
    EXPECT_EQ(8u, aux);
    EXPECT_EQ("", log());
}

} // namespace
