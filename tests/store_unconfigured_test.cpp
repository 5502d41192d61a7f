// Before a configuration directory is set every path is empty: each store
// operation fails at its first open, and its report goes to standard error.
#include "boundary/config.h"
#include "store_test_util.h"

#include <algorithm>

namespace {

class UnconfiguredStore : public Store {
  protected:
    void SetUp() override
    {
        Store::SetUp();
        // A zero first unit makes each path the empty string. This follows the base SetUp, so that
        // nothing there can set them again.
        for (kelo_wide* p : {config_dir, upload_db_path, upload_toc_path, upload_names_path, upload_log_path}) p[0] = 0;
    }
    // Drops the carriage returns that text-mode output adds on Windows, so the expected texts can
    // use a plain newline.
    static std::string without_cr(std::string s)
    {
        s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
        return s;
    }
};

TEST_F(UnconfiguredStore, EveryOperationFailsAtItsFirstOpen)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, kelo_save_upload_record_for(1, 2, 3, 4, 5, KELO_W("a.txt"), "/r"));
    // Nothing stands after "Cannot open" because the path is empty.
    EXPECT_EQ("ERROR: Cannot open \nBad upload_db_fd!\n", without_cr(testing::internal::GetCapturedStderr()));

    testing::internal::CaptureStderr();
    // A marker value: a lookup that finds no record must leave it alone.
    std::uint64_t mod = 9;
    EXPECT_EQ(0, kelo_lookup_upload_record_l(KELO_W("a.txt"), "/r", &mod, nullptr, nullptr, nullptr));
    EXPECT_EQ(9u, mod);
    EXPECT_EQ("NO RECORD FOR a.txt ==> /r, hash:" + pair_key(W("a.txt"), "/r") + "\n",
              without_cr(testing::internal::GetCapturedStderr()));

    testing::internal::CaptureStderr();
    EXPECT_EQ(0, kelo_dump_upload_db(0));
    std::string start = "ERROR: kelo_dump_upload_db: Cannot open TOC File\n:";
    EXPECT_EQ(start, without_cr(testing::internal::GetCapturedStderr()).substr(0, start.size()));
    // None of the three calls may have left a file behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

} // namespace
