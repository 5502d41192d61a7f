// A local file that another program holds open for writing, in each share
// mode: its facts are read all the same and stored as they are, so that its
// next lookup does not call it changed. And only a regular disk file has
// facts: not a directory, not a device.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32_local.h"
#include "holder_win32.h"
#include "store/store.h"
#include "store_test_util.h"

namespace fs = std::filesystem;

namespace {

// Sets only the last write time; the two null arguments leave the creation and access times as
// they are. It asks for no more than the right to write attributes, and returns false if the open
// or the change fails.
bool set_write_time(const fs::path& p, std::uint64_t t)
{
    HANDLE h = CreateFileW(p.wstring().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // A FILETIME holds the 64-bit count of 100 ns steps as two halves, the low one first.
    FILETIME ft = {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    return ok != 0;
}

// A fixed upload time, so that the stored record can be compared byte for byte.
const std::uint64_t UPLOADED = 128805699090000000ULL; // 2009-03-03 16:05:09 UTC

// mode is the share mode handed to the holder. Each case has a time and size of its own, so values
// left over from an earlier case cannot pass for the right ones.
struct share_case {
    const wchar_t* mode;
    std::uint64_t write_time;
    std::size_t size;
};

// The two ways the facts are read, each alone.
struct local_way {
    const char* what;
    int (*facts)(const kelo_wide* path, std::uint64_t* write_time, std::uint64_t* size);
};
// plat.local_facts gives a single answer, which would not show which way produced it. Calling both
// functions from this table tests each on its own.
const local_way ways[] = {
    {"through the attribute open", win32_local_facts_by_handle},
    {"by path", win32_local_facts_by_path},
};

class LocalFileHeld : public Store {};

TEST_F(LocalFileHeld, FactsAreReadWhateverTheHoldersShareMode)
{
    // The times do not fall on whole seconds, so a way that rounded or cut them would fail the
    // comparison.
    const share_case cases[] = {
        {L"none", 133444444441234567ULL, 10},
        {L"read", 133444444452345678ULL, 200},
        {L"readwrite", 133444444463456789ULL, 3000},
        {L"readwritedelete", 133444444474567890ULL, 40000},
    };
    for (const share_case& c : cases) {
        const std::string what = U8(wide_path(fs::path(c.mode)));
        // Each case starts from an empty store, since the database is later compared as a whole
        // and must hold just this case's record.
        reset_store();
        const wstr local = make_local("r\xC3\xA9sum\xC3\xA9.docx", std::string(c.size, 'x'));
        const fs::path p = file("r\xC3\xA9sum\xC3\xA9.docx");
        ASSERT_TRUE(set_write_time(p, c.write_time)) << what;
        holder h;
        ASSERT_EQ("held", start_holder(p, c.mode, &h)) << what;
        // What the holder refuses: a read open that shares only reading.
        HANDLE refused =
            CreateFileW(p.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // Read at once, before the checks below make calls of their own that could replace the
        // error code.
        const DWORD why = GetLastError();
        // The refusal proves that the file really is held for writing. Even the holder that shares
        // everything causes it, because this open does not share writing while the holder has
        // write access. Without this check the case could pass on a file nobody holds.
        EXPECT_EQ(INVALID_HANDLE_VALUE, refused) << what;
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), why) << what;
        if (refused != INVALID_HANDLE_VALUE) CloseHandle(refused);

        // Each way alone too, so that neither hides a fault of the other.
        for (const local_way& w : ways) {
            std::uint64_t t = 0, n = 0;
            EXPECT_EQ(PLAT_LOCAL_DONE, w.facts(local.c_str(), &t, &n)) << what << ", " << w.what;
            EXPECT_EQ(c.write_time, t) << what << ", " << w.what;
            EXPECT_EQ(c.size, n) << what << ", " << w.what;
        }

        // The two zeros have the modification time and size read from the file, which is still
        // held here. The upload time, 7 and 8 are stored as given.
        EXPECT_EQ(1, kelo_save_upload_record_for(UPLOADED, 0, 0, 7, 8, local.c_str(), "/held/cv.docx")) << what;
        std::uint64_t mod = 0, aux1 = 0, cur_size = 0, cur_mod = 0;
        EXPECT_EQ(1, kelo_lookup_upload_record_l(local.c_str(), "/held/cv.docx", &mod, &aux1, &cur_size, &cur_mod))
            << what;
        // The holder goes only after both the save and the lookup, so both had to read the facts
        // while it had the file.
        EXPECT_EQ(0, stop_holder(&h)) << what;

        EXPECT_EQ(c.write_time, mod) << what;
        EXPECT_EQ(7u, aux1) << what;
        EXPECT_EQ(c.size, cur_size) << what;
        EXPECT_EQ(c.write_time, cur_mod) << what;
        // The database must be its magic and this one record, with the facts of the file in it.
        // The last two numbers are the positions of the local and remote names in the names file.
        EXPECT_EQ(MAGIC + upload_rec(pair_key(local, "/held/cv.docx"), UPLOADED, c.write_time, c.size, 7, 8, 4, 8276),
                  read_file(db()))
            << what;
        EXPECT_EQ(std::string::npos, log().find("ERROR")) << what << "\n" << log();
    }
}

struct kind_case {
    const char* what;
    wstr path;
    int by_either_way; // plat.local_facts
    int by_handle;     // the first way alone
    int by_path;       // the second way alone
};

// Runs each kind of path through plat.local_facts and through both ways alone. Anything but the
// regular file must come back as not opened, just like a path that does not exist.
TEST_F(LocalFileHeld, OnlyARegularDiskFileHasFacts)
{
    const wstr regular = make_local("plain.txt", "twelve bytes");
    ASSERT_TRUE(set_write_time(file("plain.txt"), 133444444441234567ULL));
    fs::create_directories(file("folder"));
    const kind_case cases[] = {
        {"regular file", regular, PLAT_LOCAL_DONE, PLAT_LOCAL_DONE, PLAT_LOCAL_DONE},
        {"directory", local("folder"), PLAT_LOCAL_NOT_OPENED, PLAT_LOCAL_NOT_OPENED, PLAT_LOCAL_NOT_OPENED},
        {"directory with a trailing backslash", local("folder") + KELO_W("\\"), PLAT_LOCAL_NOT_OPENED,
         PLAT_LOCAL_NOT_OPENED, PLAT_LOCAL_NOT_OPENED},
        {"device NUL", KELO_W("NUL"), PLAT_LOCAL_NOT_OPENED, PLAT_LOCAL_NOT_OPENED, PLAT_LOCAL_NOT_OPENED},
        {"device \\\\.\\NUL", KELO_W("\\\\.\\NUL"), PLAT_LOCAL_NOT_OPENED, PLAT_LOCAL_NOT_OPENED,
         PLAT_LOCAL_NOT_OPENED},
        {"missing file", local("missing.txt"), PLAT_LOCAL_NOT_OPENED, PLAT_LOCAL_NOT_OPENED, PLAT_LOCAL_NOT_OPENED},
    };
    for (const kind_case& c : cases) {
        // 1 and 2 are marks that no case yields as facts. They must survive a refusal, since a
        // caller's variables are written only on success; the regular file replaces them with its
        // time and its 12 bytes.
        std::uint64_t t = 1, n = 2;
        EXPECT_EQ(c.by_either_way, plat.local_facts(c.path.c_str(), &t, &n)) << c.what;
        EXPECT_EQ(c.by_either_way == PLAT_LOCAL_DONE ? 133444444441234567ULL : 1u, t) << c.what;
        EXPECT_EQ(c.by_either_way == PLAT_LOCAL_DONE ? 12u : 2u, n) << c.what;
        // The marks are set again before each way, because a success just before has overwritten
        // them.
        t = 1, n = 2;
        EXPECT_EQ(c.by_handle, win32_local_facts_by_handle(c.path.c_str(), &t, &n)) << c.what;
        EXPECT_EQ(c.by_handle == PLAT_LOCAL_DONE ? 133444444441234567ULL : 1u, t) << c.what;
        EXPECT_EQ(c.by_handle == PLAT_LOCAL_DONE ? 12u : 2u, n) << c.what;
        t = 1, n = 2;
        EXPECT_EQ(c.by_path, win32_local_facts_by_path(c.path.c_str(), &t, &n)) << c.what;
        EXPECT_EQ(c.by_path == PLAT_LOCAL_DONE ? 133444444441234567ULL : 1u, t) << c.what;
        EXPECT_EQ(c.by_path == PLAT_LOCAL_DONE ? 12u : 2u, n) << c.what;
    }

    // The store says so as for a missing file, and stores no facts.
    clear_log();
    // The marks once more, now through the library's own call: it returns 0, leaves both values
    // alone and logs the failed open.
    std::uint64_t t = 1, n = 2;
    EXPECT_EQ(0, kelo_get_local_file_info(local("folder").c_str(), &t, &n));
    EXPECT_EQ(1u, t);
    EXPECT_EQ(2u, n);
    EXPECT_EQ(native_text("ERROR: kelo_get_local_file_info could not open " + shown("folder") + "\n"), log());
}

} // namespace
