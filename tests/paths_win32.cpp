// The configuration directory in the forms a Windows client may pass it.
// The library keeps the text as given, adding only "\" and the file name,
// and opens its files without a doubled separator: a path works in every
// form, a \\?\ path past 260 characters too, while a relative one follows
// the current directory from call to call.
#include <windows.h>

#include "store_test_util.h"

#include <cstdio>
#include <vector>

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

// Every form the client may give, each alone and together with the others:
// the \\?\ prefix, a trailing separator, forward slashes, a relative
// directory, a UNC path. The text given is what the log shows.
TEST_F(ConfigPaths, DirectoriesInEveryForm)
{
    const std::wstring d = dir.wstring();
    std::wstring slashes = d;
    for (wchar_t& c : slashes)
        if (c == L'\\') c = L'/';
    // Nested folders until the store's paths pass 260 characters.
    fs::path deep = dir;
    while (deep.wstring().size() < 300) deep /= std::wstring(40, L'd');
    fs::create_directories(deep);
    // Relative to the current directory, made the store's parent.
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.parent_path().wstring().c_str()));
    const std::wstring rel = dir.filename().wstring();
    std::vector<dir_form> forms = {
        {"drive letter", d, dir},
        {"trailing backslash", d + L"\\", dir},
        {"forward slashes", slashes, dir},
        {"forward slashes, trailing slash", slashes + L"/", dir},
        {"\\\\?\\ prefix", L"\\\\?\\" + d, dir},
        {"\\\\?\\ prefix, trailing backslash", L"\\\\?\\" + d + L"\\", dir},
        {"\\\\?\\ prefix, past 260 characters", L"\\\\?\\" + deep.wstring(), deep},
        {"\\\\?\\ prefix, past 260 characters, trailing backslash", L"\\\\?\\" + deep.wstring() + L"\\", deep},
        {"relative", rel, dir},
        {"relative, trailing backslash", rel + L"\\", dir},
        {"relative, forward slash", L"./" + rel + L"/", dir},
    };
    // A UNC path to the drive's administrative share, where the system
    // offers one (Wine has none).
    const std::wstring unc = L"\\\\localhost\\" + d.substr(0, 1) + L"$" + d.substr(2);
    if (GetFileAttributesW(unc.c_str()) != INVALID_FILE_ATTRIBUTES) {
        forms.push_back({"UNC", unc, dir});
        forms.push_back({"UNC, trailing backslash", unc + L"\\", dir});
        forms.push_back({"\\\\?\\UNC\\ prefix, trailing backslash", L"\\\\?\\UNC" + unc.substr(1) + L"\\", dir});
    } else {
        std::printf("no UNC path to %ls here: that form is not tried\n", unc.c_str());
    }
    for (const dir_form& f : forms) {
        for (const fs::path& p : {dir, deep})
            for (const char* n :
                 {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db", "KELO_UPLOAD_DB.log"})
                fs::remove(p / n);
        const wstr given(f.given.begin(), f.given.end());
        EXPECT_EQ(0, set_upload_db_config_dir(given.c_str())) << f.what;
        EXPECT_EQ(1, save_and_find()) << f.what;
        EXPECT_EQ(132u, fs::file_size(f.store / "KELO_UPLOAD_DB.db")) << f.what;
        const std::string first = native_text("Config Dir Set up: " + U8(given) + "\n");
        EXPECT_EQ(first, read_file(f.store / "KELO_UPLOAD_DB.log").substr(0, first.size())) << f.what;
    }
    SetCurrentDirectoryW(before);
}

// The path text kept and logged is the text given: a separator is added,
// none removed, also where the system is given one less.
TEST_F(ConfigPaths, LoggedPathsKeepTheDirectoryAsGiven)
{
    const std::wstring given = L"\\\\?\\" + dir.wstring() + L"\\";
    const wstr w(given.begin(), given.end());
    EXPECT_EQ(0, set_upload_db_config_dir(w.c_str()));
    // A directory where the DB file belongs: its open fails and names it.
    fs::create_directory(dir / "KELO_UPLOAD_DB.db");
    EXPECT_EQ(0, kelo_save_upload_record_for(1, 2, 3, 4, 5, KELO_W("C:\\x.txt"), "/r"));
    EXPECT_EQ(native_text("Config Dir Set up: " + U8(w) + "\nERROR: Cannot open " + U8(w) +
                          "\\KELO_UPLOAD_DB.db\nBad upload_db_fd!\n"),
              log());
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
