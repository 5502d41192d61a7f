/*
 * Checks how a configuration directory becomes the store and log paths, when that is logged, and
 * which directories are refused; a last test covers the greeting buffer. The directory, paths and
 * log level are library-wide state that outlives each call, so the tests set the level before the
 * call whose log output matters.
 */
#include "boundary/config.h"
#include "platform/platform.h"
#include "test_support.h"

#include <cstdlib>
#include <cstring>

namespace {

class Config : public StoreDir {};

wstr sep()
{
    return wstr(1, plat.separator);
}

TEST_F(Config, DerivesTheFourPathsAndLogsTheDirectory)
{
    const wstr d = wide_path(dir);
    EXPECT_EQ(0, set_upload_db_config_dir(d.c_str()));
    EXPECT_EQ(d, config_dir);
    EXPECT_EQ(d + sep() + W("KELO_UPLOAD_DB.db"), upload_db_path);
    EXPECT_EQ(d + sep() + W("KELO_UPLOAD_TOC.db"), upload_toc_path);
    EXPECT_EQ(d + sep() + W("KELO_UPLOAD_NAMES.db"), upload_names_path);
    EXPECT_EQ(d + sep() + W("KELO_UPLOAD_DB.log"), upload_log_path);
    EXPECT_EQ(native_text("Config Dir Set up: " + U8(d) + "\n"), log());
    // Nothing but the log file is created.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

TEST_F(Config, SeparatorIsAddedWhateverTheDirectoryEndsWith)
{
    // A negative level suppresses the configuration line. Without it, the empty directory below
    // would send that line to a log directly under the root.
    set_upload_db_log_level(-1);
    set_upload_db_config_dir((wide_path(dir) + sep()).c_str());
    // One separator comes from the directory text and one from the library, which adds its own
    // without looking at the last character.
    EXPECT_EQ(wide_path(dir) + sep() + sep() + W("KELO_UPLOAD_TOC.db"), upload_toc_path);
    // An empty directory is accepted, unlike a null one, and the derived paths then start with the
    // separator.
    set_upload_db_config_dir(KELO_W(""));
    EXPECT_EQ(sep() + W("KELO_UPLOAD_DB.db"), upload_db_path);
    EXPECT_EQ(sep() + W("KELO_UPLOAD_DB.log"), upload_log_path);
}

TEST_F(Config, ConfigLineFollowsTheThreshold)
{
    for (int level : {-1, 0, 1}) {
        clear_log();
        set_upload_db_log_level(level);
        set_upload_db_config_dir(wide_path(dir).c_str());
        EXPECT_EQ(level < 0 ? "" : native_text("Config Dir Set up: " + U8(wide_path(dir)) + "\n"), log()) << level;
    }
}

TEST_F(Config, LogLevelIsReturnedAndKeptAcrossDirectories)
{
    EXPECT_EQ(7, set_upload_db_log_level(7));
    set_upload_db_config_dir(wide_path(dir).c_str());
    EXPECT_EQ(7, upload_log_level);
    // The setter returns the level just set, not the previous 7.
    EXPECT_EQ(-3, set_upload_db_log_level(-3));
}

TEST_F(Config, NullDirectoryKeepsTheConfiguration)
{
    const wstr before = upload_db_path;
    // A refusal returns 0 just as success does, so only the log and the unchanged paths tell them
    // apart.
    EXPECT_EQ(0, set_upload_db_config_dir(nullptr));
    EXPECT_EQ(before, upload_db_path);
    EXPECT_EQ(native_text("ERROR: set_upload_db_config_dir: NULL directory, configuration unchanged\n"), log());
}

TEST_F(Config, DirectoryWhosePathsDoNotFitKeepsTheConfiguration)
{
    const wstr before = upload_db_path;
    // The longest derived name is "KELO_UPLOAD_NAMES.db": 20 units, plus the
    // separator and the terminator.
    const std::size_t longest_dir = KELO_PATH_UNITS - 22;
    // The long directory does not exist, so no log line should be attempted there.
    set_upload_db_log_level(-1);
    // This fits exactly: (KELO_PATH_UNITS - 22) + 1 separator + 20 name units + 1 terminator =
    // KELO_PATH_UNITS.
    EXPECT_EQ(0, set_upload_db_config_dir(wstr(longest_dir, u'd').c_str()));
    EXPECT_EQ(wstr(longest_dir, u'd') + sep() + W("KELO_UPLOAD_NAMES.db"), upload_names_path);
    // Returning to the test's directory makes the paths equal to the saved one again and puts the
    // expected errors in the log read below.
    set_upload_db_config_dir(wide_path(dir).c_str());
    set_upload_db_log_level(1);
    clear_log();
    // One unit more overflows only the longest name, yet the other paths must stay unchanged too.
    EXPECT_EQ(0, set_upload_db_config_dir(wstr(longest_dir + 1, u'd').c_str()));
    EXPECT_EQ(0, set_upload_db_config_dir(wstr(20000, u'd').c_str()));
    EXPECT_EQ(before, upload_db_path);
    EXPECT_EQ(native_text("ERROR: set_upload_db_config_dir: directory too long, configuration unchanged\n"
                          "ERROR: set_upload_db_config_dir: directory too long, configuration unchanged\n"),
              log());
}

TEST(Greeting, IsAZeroFilledBufferOwnedByTheCaller)
{
    char* text = desktopDBMain(-5);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("Hello KELO Desktop World, arg:-5", text);
    // The text is 32 characters long, so this checks bytes 32 to 1023, terminator included.
    for (std::size_t i = std::strlen(text); i < 1024; i++) ASSERT_EQ(0, text[i]) << i;
    EXPECT_TRUE(release_greeting(text));
}

} // namespace
