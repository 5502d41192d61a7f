// A log that another user planted as a link. The log may lead elsewhere
// when its owner sent it there, but a symbolic link owned by neither this
// process's user nor the directory's owner is not followed, nor is a
// regular file with a second name that another user owns: such a log is
// one that cannot be opened, its lines go to standard error and the call
// goes on. Needs another user, so it runs as root (as CI does).
#ifndef _WIN32

#include "log/log.h"
#include "platform/platform.h"
#include "store_test_util.h"

#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string stderr_text;
void collect_stderr(const char* utf8, std::size_t n)
{
    stderr_text.append(utf8, n);
}

class LogPlantedLinks : public Store {
  protected:
    void SetUp() override
    {
        Store::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
        const passwd* pw = getpwnam("nobody");
        if (!pw || pw->pw_uid == 0) GTEST_SKIP() << "no user nobody here";
        other = pw->pw_uid;
        elsewhere = dir / "elsewhere";
        fs::create_directory(elsewhere);
        stderr_text.clear();
        plat.stderr_write = collect_stderr;
    }
    fs::path log_path() const { return file("KELO_UPLOAD_DB.log"); }
    uid_t other = 0; // a user who is not this process's
    fs::path elsewhere;
};

TEST_F(LogPlantedLinks, LinkAnotherUserPlantedIsNotFollowed)
{
    const uid_t me = geteuid();
    const struct {
        const char* what;
        bool symbolic;   // a symbolic link, else a second name of the target
        bool other_link; // the symbolic link (or the target of a second name) owned by the other user
        bool other_dir;  // the configuration directory owned by the other user
        bool followed;
    } cases[] = {
        {"symbolic link of another user", true, true, false, false},
        {"symbolic link of the directory's owner", true, true, true, true},
        {"symbolic link of this user", true, false, true, true},
        {"second name of another user's file", false, true, false, false},
        {"second name of another user's file, in that user's directory", false, true, true, false},
        {"second name of this user's file", false, false, false, true},
    };
    for (const auto& c : cases) {
        fs::remove(log_path());
        ASSERT_EQ(0, chown(dir.c_str(), c.other_dir ? other : me, static_cast<gid_t>(-1)));
        const fs::path target = elsewhere / "profile";
        write_file(target, "earlier\n");
        if (c.symbolic) {
            fs::create_symlink(target, log_path());
            ASSERT_EQ(0, lchown(log_path().c_str(), c.other_link ? other : me, static_cast<gid_t>(-1)));
        } else {
            fs::create_hard_link(target, log_path());
            ASSERT_EQ(0, chown(target.c_str(), c.other_link ? other : me, static_cast<gid_t>(-1)));
        }
        stderr_text.clear();

        EXPECT_EQ(c.followed ? 1 : 0, kelo_write_db_log(0, KELO_W("ERROR: a line with $(id)\n"))) << c.what;
        EXPECT_EQ(c.followed ? 1 : 0, kelo_write_db_logstring(KELO_W("client line"))) << c.what;
        // A save goes on whatever its log.
        EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W("/a").c_str(), "/ra")) << c.what;
        if (c.followed) {
            EXPECT_EQ(0u, read_file(target).find("earlier\nERROR: a line with $(id)\nclient line\n")) << c.what;
            EXPECT_EQ("", stderr_text) << c.what;
        } else {
            EXPECT_EQ("earlier\n", read_file(target)) << c.what;
            const std::string refused = "ERROR: kelo_write_db_log Cannot open Log file\n:Permission denied\n";
            EXPECT_EQ(0u, stderr_text.find(refused + "ERROR: a line with $(id)\n" + refused)) << c.what << "\n"
                                                                                              << stderr_text;
        }
        fs::remove(target);
        reset_store();
    }
}

// A log that another user owns but that has one name (the directory's
// owner made it, say) is written as always, and so is one this user linked
// to /dev/null.
TEST_F(LogPlantedLinks, LogOfAnotherUserWithOneNameIsWritten)
{
    write_file(log_path(), "earlier\n");
    ASSERT_EQ(0, chown(log_path().c_str(), other, static_cast<gid_t>(-1)));
    EXPECT_EQ(1, kelo_write_db_logstring(KELO_W("client line")));
    EXPECT_EQ("earlier\nclient line\n", read_file(log_path()));
    fs::remove(log_path());
    fs::create_symlink("/dev/null", log_path());
    EXPECT_EQ(1, kelo_write_db_logstring(KELO_W("client line")));
    EXPECT_EQ("", stderr_text);
}

} // namespace

#endif
