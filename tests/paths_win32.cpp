// The configuration directory in the forms a Windows client may pass it.
// The library uses the text as given, adding only "\" and the file name: an
// absolute path works in every form, a \\?\ path past 260 characters too,
// while a relative one follows the current directory from call to call.
#include <windows.h>

#include "store_test_util.h"

namespace fs = std::filesystem;

namespace {

const std::uint64_t UPLOADED = 128805699090000000ULL;
const std::uint64_t MODIFIED = 128805000000000000ULL;

struct dir_form {
    const char* what;
    std::wstring given; // what the client passes
    fs::path store;     // where the store files must appear
};

class ConfigPaths : public Store {
  protected:
    // Saves a pair and looks it up again through the configured directory.
    static int save_and_find()
    {
        const wstr local = KELO_W("C:\\data\\report.txt");
        if (!kelo_save_upload_record_for(UPLOADED, MODIFIED, 10, 1, 2, local.c_str(), "/r/report.txt")) return 0;
        std::uint64_t mod = 0;
        return kelo_lookup_upload_record_l(local.c_str(), "/r/report.txt", &mod, nullptr, nullptr, nullptr) &&
               mod == MODIFIED;
    }
};

TEST_F(ConfigPaths, AbsoluteDirectoriesInEveryForm)
{
    const std::wstring d = dir.wstring();
    std::wstring slashes = d;
    for (wchar_t& c : slashes)
        if (c == L'\\') c = L'/';
    // Nested folders until the store's paths pass 260 characters.
    fs::path deep = dir;
    while (deep.wstring().size() < 300) deep /= std::wstring(40, L'd');
    fs::create_directories(deep);
    const dir_form forms[] = {
        {"drive letter", d, dir},
        {"trailing backslash", d + L"\\", dir},
        {"forward slashes", slashes, dir},
        {"\\\\?\\ prefix", L"\\\\?\\" + d, dir},
        {"\\\\?\\ prefix, past 260 characters", L"\\\\?\\" + deep.wstring(), deep},
    };
    for (const dir_form& f : forms) {
        for (const fs::path& p : {dir, deep})
            for (const char* n : {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db"}) fs::remove(p / n);
        const wstr given(f.given.begin(), f.given.end());
        EXPECT_EQ(0, set_upload_db_config_dir(given.c_str())) << f.what;
        EXPECT_EQ(1, save_and_find()) << f.what;
        EXPECT_EQ(132u, fs::file_size(f.store / "KELO_UPLOAD_DB.db")) << f.what;
    }
}

TEST_F(ConfigPaths, RelativeDirectoryFollowsTheCurrentDirectory)
{
    fs::create_directories(dir / "first" / "store");
    fs::create_directories(dir / "second" / "store");
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW((dir / "first").wstring().c_str()));
    EXPECT_EQ(0, set_upload_db_config_dir(KELO_W("store")));
    EXPECT_EQ(1, save_and_find());
    // The same configuration, another current directory: another store.
    ASSERT_TRUE(SetCurrentDirectoryW((dir / "second").wstring().c_str()));
    const wstr local = KELO_W("C:\\data\\report.txt");
    EXPECT_EQ(0, kelo_lookup_upload_record_l(local.c_str(), "/r/report.txt", nullptr, nullptr, nullptr, nullptr));
    SetCurrentDirectoryW(before);
    EXPECT_TRUE(fs::exists(dir / "first" / "store" / "KELO_UPLOAD_DB.db"));
    EXPECT_FALSE(fs::exists(dir / "second" / "store" / "KELO_UPLOAD_DB.db"));
}

} // namespace
