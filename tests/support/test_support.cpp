/*
 * Gives each StoreDir test an empty directory, the default log level and the OS platform layer,
 * and undoes this afterwards.
 */
#include "test_support.h"

#include "fault.h"
#include "platform/platform.h"

#include <random>

namespace fs = std::filesystem;

std::string U8(const wstr& wide)
{
    // One UTF-16 unit takes at most 3 bytes of UTF-8, and the extra byte leaves room for a
    // terminator: 10 units get 31 bytes.
    std::string out(wide.size() * 3 + 1, '\0');
    int n = plat_os.to_utf8(wide.c_str(), &out[0], out.size());
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

void StoreDir::SetUp()
{
    // Unique across test processes running side by side.
    static const unsigned run = std::random_device{}();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          ("kelo_" + std::to_string(run) + "_" + info->test_suite_name() + "_" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fault_reset();
    set_upload_db_log_level(1);
    set_upload_db_config_dir(wide_path(dir).c_str());
    // Drops whatever setting the directory has logged.
    clear_log();
}

void StoreDir::TearDown()
{
    fault_reset();
    set_upload_db_log_level(1);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void StoreDir::clear_log() const
{
    std::error_code ec;
    fs::remove(dir / "KELO_UPLOAD_DB.log", ec);
}
