/*
 * Checks what reaches the log and what happens to a line that cannot get there. Library messages
 * go through kelo_write_db_log, which applies the threshold and fills in a template; client lines
 * go through kelo_write_db_logstring, which does neither. A message that cannot be produced leaves
 * a notice on standard output, while one that cannot be written goes to standard error after a
 * report. The threshold and the log path are state shared by both calls, so the tests set them
 * before they write.
 */
#include "boundary/config.h"
#include "log/log.h"
#include "fault.h"
#include "test_support.h"

#include <cstring>

namespace {

class Log : public StoreDir {};

// result and written are separate because a message held back by the threshold still returns 1.
struct threshold_case {
    int threshold;
    int level;
    int result;
    bool written;
};

// A message is written when its level is not above the threshold, so -1 silences both levels and 0
// lets only level 0 through. The setter returns the threshold just set.
TEST_F(Log, ThresholdDecidesWhatIsWritten)
{
    const threshold_case cases[] = {
        {-1, 0, 1, false}, {-1, 1, 1, false}, {0, 0, 1, true}, {0, 1, 1, false},
        {1, 0, 1, true},   {1, 1, 1, true},   {7, 0, 1, true}, {7, 1, 1, true},
    };
    for (const threshold_case& c : cases) {
        clear_log();
        EXPECT_EQ(c.threshold, set_upload_db_log_level(c.threshold));
        EXPECT_EQ(c.result, kelo_write_db_log(c.level, KELO_W("line %d\n"), std::int32_t(c.level)))
            << c.threshold << "/" << c.level;
        EXPECT_EQ(c.written ? native_text("line " + std::to_string(c.level) + "\n") : "", log())
            << c.threshold << "/" << c.level;
    }
}

// Unlike a message held back by the threshold, a missing template is a failure and returns 0.
TEST_F(Log, NullOrEmptyTemplateReturnsZero)
{
    EXPECT_EQ(0, kelo_write_db_log(0, nullptr));
    EXPECT_EQ(0, kelo_write_db_log(0, KELO_W("")));
    EXPECT_EQ("", log());
}

TEST_F(Log, PercentSignsInArgumentsAndClientLinesAreWrittenVerbatim)
{
    // In a template %s takes a wide string and %S a narrow one. Their contents are not scanned
    // again, so percent signs in a path are harmless. A client line is no template at all: its
    // "%%" stays two characters, and a line end is added to it.
    EXPECT_EQ(1, kelo_write_db_log(0, KELO_W("path %s and %S\n"), KELO_W("C:\\%s%d\\x"), "/r/%S%%"));
    EXPECT_EQ(1, kelo_write_db_logstring(KELO_W("client %s %% %d line")));
    EXPECT_EQ(native_text("path C:\\%s%d\\x and /r/%S%%\nclient %s %% %d line\n"), log());
}

TEST_F(Log, ClientLinesIgnoreTheThreshold)
{
    // A threshold of -1 stops every library message, which makes it the strictest setting to try a
    // client line against.
    set_upload_db_log_level(-1);
    EXPECT_EQ(1, kelo_write_db_logstring(KELO_W("still written")));
    EXPECT_EQ(0, kelo_write_db_logstring(KELO_W("")));
    EXPECT_EQ(0, kelo_write_db_logstring(nullptr));
    EXPECT_EQ(native_text("still written\n"), log());
}

TEST_F(Log, NonAsciiTextIsWrittenAsUtf8)
{
    // The last character of the wide path is a surrogate pair in UTF-16 and must come out as one
    // four-byte sequence, not as two halves.
    kelo_write_db_log(0, KELO_W("%s|%S\n"), W("C:\\r\xC3\xA9sum\xC3\xA9\xF0\x9F\x98\x80").c_str(), "/\xE2\x82\xAC");
    EXPECT_EQ(native_text("C:\\r\xC3\xA9sum\xC3\xA9\xF0\x9F\x98\x80|/\xE2\x82\xAC\n"), log());
}

// An empty result counts as a message that could not be converted. The call still returns 1, so
// the notice on standard output is the only sign of the loss.
TEST_F(Log, MessageThatProducesNothingIsLostWithANotice)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, kelo_write_db_log(0, KELO_W("%s"), KELO_W("")));
    EXPECT_EQ("Could not convert message bufSize:102400,  format:|%s|\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", log());
}

TEST_F(Log, WrongArgumentKindIsLostWithANotice)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, kelo_write_db_log(0, KELO_W("value %lu\n"), KELO_W("a string")));
    // The notice shows the template and not the arguments. Its own line end is kept, which is why
    // the closing bar stands on the next line.
    EXPECT_EQ("Could not convert message bufSize:102400,  format:|value %lu\n|\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ("", log());
}

TEST_F(Log, MessageLengthsAroundEachBufferSize)
{
    // 1023 units fill the first buffer to its last unit: produced again in
    // the second. The longest message has 99 * 1024 - 2 units.
    for (std::size_t len :
         {std::size_t(1), std::size_t(1022), std::size_t(1023), std::size_t(1024), std::size_t(99 * 1024 - 2)}) {
        clear_log();
        wstr text(len, u'x');
        EXPECT_EQ(1, kelo_write_db_log(0, KELO_W("%s"), text.c_str())) << len;
        EXPECT_EQ(std::string(len, 'x'), log()) << len;
    }
    clear_log();
    testing::internal::CaptureStdout();
    // One unit more than the longest message, 101375 against 101374. It is dropped whole rather
    // than cut short.
    wstr too_long(99 * 1024 - 1, u'x');
    EXPECT_EQ(1, kelo_write_db_log(0, KELO_W("%s"), too_long.c_str()));
    EXPECT_EQ("Could not convert message bufSize:102400,  format:|%s|\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", log());
}

TEST_F(Log, UnopenableLogSendsReportAndMessageToStandardError)
{
    std::filesystem::path missing = dir / "no such dir";
    set_upload_db_config_dir(wide_path(missing).c_str()); // its own line cannot be logged either
    // Capture starts after the directory is set, so the report of that call's own failed line is
    // not in err and the first report must stand at position 0.
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, kelo_write_db_log(0, KELO_W("the message %d\n"), std::int32_t(42)));
    EXPECT_EQ(0, kelo_write_db_logstring(KELO_W("client line")));
    std::string err = testing::internal::GetCapturedStderr();
    const std::string report = "ERROR: kelo_write_db_log Cannot open Log file\n:";
    ASSERT_EQ(0u, err.find(report)) << err;
    // The system's own text for the error, then the message; the client line
    // is not written anywhere, only the report of its open.
    std::size_t msg = err.find("\nthe message 42\n");
    ASSERT_NE(std::string::npos, msg) << err;
    // The message must start beyond the end of the report, which leaves room for at least one
    // character of the system's text.
    EXPECT_GT(msg, report.size());
    EXPECT_EQ(std::string::npos, err.find("client line"));
    // "\nthe message 42\n" is 16 characters long, so the report caused by the client line must
    // follow right behind it.
    EXPECT_EQ(report, err.substr(msg + 16, report.size()));
}

// short_after is the number of bytes let through before a write fails: 5 leaves "the m" in the
// log. When only the close fails, the whole line is already there.
struct log_fault_case {
    const char* what;
    int op;
    std::int64_t short_after;
    std::string kept; // what reached the log of the failed line
};

TEST_F(Log, FailedWriteOrCloseSendsReportAndLineToStandardError)
{
    const log_fault_case cases[] = {
        {"write fails", FAULT_STREAM_WRITE, 0, ""},
        {"write is short", FAULT_STREAM_WRITE, 5, "the m"},
        {"close fails", FAULT_STREAM_CLOSE, -1, native_text("the message 42\n")},
    };
    const std::string report = "ERROR: kelo_write_db_log Cannot write Log file\n:injected fault\n";
    for (const log_fault_case& c : cases) {
        // The log is written anew for each case, so that what is left of the failed line can be
        // told from the text before it.
        write_file(dir / "KELO_UPLOAD_DB.log", "earlier line\n");
        fault_arm(c.op, 1, KELO_W("KELO_UPLOAD_DB.log"), c.short_after);
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, kelo_write_db_log(0, KELO_W("the message %d\n"), std::int32_t(42))) << c.what;
        EXPECT_EQ(report + "the message 42\n", testing::internal::GetCapturedStderr()) << c.what;
        // Never cut back: another process may have appended meanwhile.
        EXPECT_EQ("earlier line\n" + c.kept, log()) << c.what;
        // The fault is cleared and armed again, so that the client line meets the same failure
        // from the start.
        fault_reset();

        // A client line the same way, with the line end it is given.
        fault_arm(c.op, 1, KELO_W("KELO_UPLOAD_DB.log"), c.short_after);
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, kelo_write_db_logstring(KELO_W("client line"))) << c.what;
        EXPECT_EQ(report + "client line\n", testing::internal::GetCapturedStderr()) << c.what;
        fault_reset();
    }
}

// Clears the first unit of the log path to get the state before any directory is set. The path is
// global to the test program, so it is saved whole and put back afterwards for the tests that
// follow.
class Unconfigured : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::memcpy(saved, upload_log_path, sizeof saved);
        upload_log_path[0] = 0;
    }
    void TearDown() override { std::memcpy(upload_log_path, saved, sizeof saved); }
    kelo_wide saved[KELO_PATH_UNITS];
};

// With no path there is no open to fail, so no report is printed: the library's message appears
// alone, and the client line is dropped with only the 0 to tell of it.
TEST_F(Unconfigured, MessagesGoToStandardErrorAndClientLinesNowhere)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, kelo_write_db_log(0, KELO_W("before config %S\n"), "x"));
    EXPECT_EQ(0, kelo_write_db_logstring(KELO_W("client")));
    EXPECT_EQ("before config x\n", testing::internal::GetCapturedStderr());
}

} // namespace
