// Opens that another program refuses for a moment (a scanner, a backup copy,
// another writer of the log) are tried again after growing pauses, from one
// budget of about a second per call. Made busy through the fault layer,
// whose pauses are counted instead of slept.
#include "fault.h"
#include "store_test_util.h"

namespace {

class OpenRetry : public OnePair {
  protected:
    void SetUp() override
    {
        OnePair::SetUp();
        set_upload_db_log_level(0); // failures only: a call that waited and then did its work logs nothing
        ASSERT_EQ(1, save(1));
    }
};

struct busy_case {
    const char* what;
    int op;
    const char* file;
    int times;
};

TEST_F(OpenRetry, SaveWaitsForAStoreFileHeldForAMoment)
{
    // Five refusals: pauses of 1, 2, 4, 8 and 16 ms, then the save goes on.
    const busy_case cases[] = {
        {"DB file", FAULT_OPEN, "KELO_UPLOAD_DB.db", 5},
        {"TOC file", FAULT_OPEN, "KELO_UPLOAD_TOC.db", 5},
        {"names file", FAULT_OPEN, "KELO_UPLOAD_NAMES.db", 5},
    };
    std::uint64_t aux1 = 10;
    for (const busy_case& c : cases) {
        fault_reset();
        clear_log();
        aux1++;
        // A first read of a file written a moment ago waits out the clock's
        // tick, which would count among the pauses: the files are made old.
        for (const char* f : {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db"})
            std::filesystem::last_write_time(file(f),
                                             std::filesystem::last_write_time(file(f)) - std::chrono::hours(1));
        fault_busy(c.op, c.times, wide_path(file(c.file)).c_str());
        EXPECT_EQ(1, save(aux1)) << c.what;
        EXPECT_EQ(c.times, fault_busy_given()) << c.what;
        EXPECT_EQ(31u, fault_slept_ms()) << c.what;
        EXPECT_EQ("", log()) << c.what;
        EXPECT_EQ(MAGIC + upload_rec(k, 1, 2, 3, aux1, 5, 4, 8276), read_file(db())) << c.what;
        EXPECT_EQ(aux1, looked_up_aux1()) << c.what;
    }
}

TEST_F(OpenRetry, SaveGivesUpAfterASecondAndLosesNothing)
{
    const files_bytes before = store_bytes();
    fault_busy(FAULT_OPEN, 1000000, wide_path(db()).c_str());
    EXPECT_EQ(0, save(99));
    EXPECT_EQ(1000u, fault_slept_ms());
    // 1, 2, 4 ... 64, then 100 ms at a time: 17 tries in the second.
    EXPECT_EQ(17, fault_busy_given());
    EXPECT_EQ(native_text("ERROR: Cannot open " + shown("KELO_UPLOAD_DB.db") + "\nBad upload_db_fd!\n"), log());
    expect_unchanged(before);
    fault_reset();
    EXPECT_EQ(1u, looked_up_aux1());
}

TEST_F(OpenRetry, LookupWaitsToo)
{
    fault_busy(FAULT_OPEN, 3, wide_path(toc()).c_str());
    EXPECT_EQ(1u, looked_up_aux1());
    EXPECT_EQ(3, fault_busy_given());
    EXPECT_EQ(7u, fault_slept_ms());
}

TEST_F(OpenRetry, OneBudgetPerCallWhateverItOpens)
{
    // The TOC file and the log both held for good: the TOC open spends the
    // call's budget, so the line saying so is not waited for.
    fault_busy(FAULT_OPEN, 1000000, wide_path(toc()).c_str());
    fault_busy(FAULT_STREAM_OPEN, 1000000, wide_path(file("KELO_UPLOAD_DB.log")).c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, save(7));
    EXPECT_EQ("ERROR: kelo_write_db_log Cannot open Log file\n:injected fault\n"
              "ERROR: Cannot open " +
                  shown("KELO_UPLOAD_TOC.db") + "\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(1000u, fault_slept_ms());
    // The next call has a budget of its own.
    fault_busy(FAULT_STREAM_OPEN, 2, wide_path(file("KELO_UPLOAD_DB.log")).c_str());
    EXPECT_EQ(1, kelo_write_db_logstring(KELO_W("client line")));
    EXPECT_EQ(1003u, fault_slept_ms());
    EXPECT_EQ(native_text("client line\n"), log());
}

TEST_F(OpenRetry, ClientLineWaitsForAnotherWriterOfTheLog)
{
    fault_busy(FAULT_STREAM_OPEN, 4, wide_path(file("KELO_UPLOAD_DB.log")).c_str());
    EXPECT_EQ(1, kelo_write_db_logstring(KELO_W("first")));
    EXPECT_EQ(15u, fault_slept_ms());
    fault_busy(FAULT_STREAM_OPEN, 1000000, wide_path(file("KELO_UPLOAD_DB.log")).c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, kelo_write_db_logstring(KELO_W("second")));
    EXPECT_EQ("ERROR: kelo_write_db_log Cannot open Log file\n:injected fault\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(1015u, fault_slept_ms());
    EXPECT_EQ(native_text("first\n"), log());
}

TEST_F(OpenRetry, OtherFailuresAreNotWaitedFor)
{
    fault_busy(FAULT_OPEN, 0, nullptr); // counts pauses only
    fault_arm(FAULT_OPEN, 1, KELO_W("KELO_UPLOAD_DB.db"));
    EXPECT_EQ(0, save(8));
    EXPECT_EQ(0u, fault_slept_ms());
    EXPECT_EQ(native_text("ERROR: Cannot open " + shown("KELO_UPLOAD_DB.db") + "\nBad upload_db_fd!\n"), log());
}

// A clock the test moves, for the pause after a wait for a held log.
std::uint64_t fake_now = 132500000000000000ULL;
std::uint64_t fake_clock()
{
    return fake_now;
}
const std::uint64_t SECOND = 10000000ULL;

TEST_F(OpenRetry, LogHeldForGoodIsWaitedForOnceInTenSeconds)
{
    const std::string refused = "ERROR: kelo_write_db_log Cannot open Log file\n:injected fault\n";
    fault_busy(FAULT_STREAM_OPEN, 1000000, wide_path(file("KELO_UPLOAD_DB.log")).c_str());
    plat.now = fake_clock;
    testing::internal::CaptureStderr();
    // The first line waits its second; the next 19, within 10 s of it, try
    // once each.
    int written = 0;
    for (int i = 0; i < 20; i++) {
        written += kelo_write_db_logstring(W("line " + std::to_string(i)).c_str());
        fake_now += SECOND / 4;
    }
    EXPECT_EQ(0, written);
    EXPECT_EQ(1000u, fault_slept_ms());
    EXPECT_EQ(17 + 19, fault_busy_given());
    // A library line goes to standard error, with the open's failure, as
    // every line did before.
    EXPECT_EQ(0, kelo_save_upload_record_for(1, 2, 3, 4, 5, KELO_W(""), "/r"));
    EXPECT_EQ(1000u, fault_slept_ms());
    std::string expected;
    for (int i = 0; i < 20; i++) expected += refused;
    expected += refused + "ERROR: NULL Local Path, save_upload_record failed\n";
    EXPECT_EQ(expected, testing::internal::GetCapturedStderr());

    // Ten seconds after the wait, a line waits again.
    fake_now += 5 * SECOND;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, kelo_write_db_logstring(KELO_W("later")));
    EXPECT_EQ(refused, testing::internal::GetCapturedStderr());
    EXPECT_EQ(2000u, fault_slept_ms());
    EXPECT_EQ("", log());
}

TEST_F(OpenRetry, LogLetGoDuringThePauseIsWrittenAndWaitedForAgain)
{
    fault_busy(FAULT_STREAM_OPEN, 1000000, wide_path(file("KELO_UPLOAD_DB.log")).c_str());
    plat.now = fake_clock;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, kelo_write_db_logstring(KELO_W("held")));
    EXPECT_EQ(1000u, fault_slept_ms());
    // Let go: the one try of the pause opens it.
    fault_busy(FAULT_STREAM_OPEN, 0, nullptr);
    fake_now += SECOND;
    EXPECT_EQ(1, kelo_write_db_logstring(KELO_W("let go")));
    // Another writer's moment is waited for again, as before the pause.
    fault_busy(FAULT_STREAM_OPEN, 3, wide_path(file("KELO_UPLOAD_DB.log")).c_str());
    EXPECT_EQ(1, kelo_write_db_logstring(KELO_W("its turn")));
    EXPECT_EQ(1007u, fault_slept_ms());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(native_text("let go\nits turn\n"), log());
}

TEST_F(OpenRetry, NewConfigurationEndsThePauseOfAHeldLog)
{
    fault_busy(FAULT_STREAM_OPEN, 1000000, wide_path(file("KELO_UPLOAD_DB.log")).c_str());
    plat.now = fake_clock;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, kelo_write_db_logstring(KELO_W("held")));
    // The same directory again: its log is waited for from the start.
    EXPECT_EQ(0, set_upload_db_config_dir(wide_path(dir).c_str()));
    EXPECT_EQ(2000u, fault_slept_ms());
    testing::internal::GetCapturedStderr();
}

} // namespace
