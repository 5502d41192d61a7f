// A MinGW client built as applications are: the public header and the
// import library, with the DLL found beside the program when it starts.
// Nothing here loads the library by hand or links its sources.
#include "KELODesktopDB.h"
#include "files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(ImportLibraryClient, CallsReachTheDll)
{
    const fs::path dir = fs::temp_directory_path() / fs::u8path("kelo import client \xC3\xA5");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::wstring d = dir.wstring();
    const std::wstring local = (dir / "upload.bin").wstring();

    EXPECT_EQ(1, set_upload_db_log_level(1));
    EXPECT_EQ(0, set_upload_db_config_dir(d.c_str()));
    EXPECT_EQ(1, kelo_write_db_logstring(L"from the import library"));
    EXPECT_EQ(1, kelo_save_upload_record_for(128805699090000000ULL, 128805000000000000ULL, 10, 5, 6, local.c_str(),
                                             "/r/upload.bin"));
    std::uint64_t mod = 0, aux1 = 0;
    EXPECT_EQ(1, kelo_lookup_upload_record_l(local.c_str(), "/r/upload.bin", &mod, &aux1, nullptr, nullptr));
    EXPECT_EQ(128805000000000000ULL, mod);
    EXPECT_EQ(5u, aux1);
    EXPECT_EQ(0, kelo_dump_upload_db(0));
    EXPECT_EQ(132u, fs::file_size(dir / "KELO_UPLOAD_DB.db"));
    EXPECT_EQ(0u, read_file(dir / "KELO_UPLOAD_DB.txt").find("TOC DUMP:\r\n"));
    EXPECT_EQ(0u, read_file(dir / "KELO_UPLOAD_DB.log")
                      .find("Config Dir Set up: " + dir.u8string() + "\r\nfrom the import library\r\n"));

    char* hello = desktopDBMain(-5);
    ASSERT_NE(nullptr, hello);
    EXPECT_STREQ("Hello KELO Desktop World, arg:-5", hello);
    EXPECT_TRUE(release_greeting(hello)); // from the process heap, whatever runtime either side has
    fs::remove_all(dir);
}

} // namespace
