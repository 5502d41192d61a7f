// Known answers for the platform's pure services: UTF-16 to UTF-8 and the
// file-time calendar.
#include "platform/platform.h"
#include "test_support.h"

namespace {

struct utf8_case {
    const char* what;
    std::u16string in;
    std::string out;
};

TEST(PlatformText, Utf16ToUtf8)
{
    const utf8_case cases[] = {
        {"ascii", u"C:\\a b", "C:\\a b"},
        {"two-byte", u"\u00e9\u07ff", "\xC3\xA9\xDF\xBF"},
        {"three-byte", u"\u0800\u20ac\uffff", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        {"four-byte", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high surrogate", std::u16string(1, u'\xD83D') + u"x", "\xEF\xBF\xBDx"},
        {"lone low surrogate", std::u16string(1, u'\xDE00'), "\xEF\xBF\xBD"},
        {"empty", u"", ""},
    };
    for (const utf8_case& c : cases) {
        wstr in(c.in.begin(), c.in.end());
        char out[64];
        int n = plat.to_utf8(in.c_str(), out, sizeof out);
        ASSERT_EQ(static_cast<int>(c.out.size()), n) << c.what;
        EXPECT_EQ(c.out, std::string(out, static_cast<std::size_t>(n))) << c.what;
    }
}

TEST(PlatformText, Utf8ThatDoesNotFitFails)
{
    char out[4];
    EXPECT_EQ(3, plat.to_utf8(KELO_W("abc"), out, 4));
    EXPECT_EQ(-1, plat.to_utf8(KELO_W("abcd"), out, 4));
    EXPECT_EQ(-1, plat.to_utf8(KELO_W("ab\u00e9"), out, 4));
}

struct calendar_case {
    std::uint64_t file_time;
    plat_calendar want;
};

TEST(PlatformText, FileTimeToCalendar)
{
    const calendar_case cases[] = {
        {0, {1601, 1, 1, 0, 0, 0, 0}},
        {116444736000000000ULL, {1970, 1, 1, 0, 0, 0, 0}},
        {128805699090000000ULL, {2009, 3, 3, 16, 5, 9, 0}},
        {125911584000000000ULL + 1230000, {2000, 1, 1, 0, 0, 0, 123}},
        {126003168000000000ULL, {2000, 4, 16, 0, 0, 0, 0}}, // after a leap day
    };
    for (const calendar_case& c : cases) {
        plat_calendar got{};
        ASSERT_EQ(1, plat.to_calendar(c.file_time, &got)) << c.file_time;
        EXPECT_EQ(c.want.year, got.year) << c.file_time;
        EXPECT_EQ(c.want.month, got.month) << c.file_time;
        EXPECT_EQ(c.want.day, got.day) << c.file_time;
        EXPECT_EQ(c.want.hour, got.hour) << c.file_time;
        EXPECT_EQ(c.want.minute, got.minute) << c.file_time;
        EXPECT_EQ(c.want.second, got.second) << c.file_time;
        EXPECT_EQ(c.want.millisecond, got.millisecond) << c.file_time;
    }
}

TEST(PlatformText, FileTimesFromTwoToTheSixtyThirdHaveNoDate)
{
    plat_calendar got{};
    EXPECT_EQ(0, plat.to_calendar(0x8000000000000000ULL, &got));
    EXPECT_EQ(0, plat.to_calendar(~0ULL, &got));
}

TEST(PlatformText, ClockIsAtMillisecondResolutionAndAfter2020)
{
    std::uint64_t now = plat.now();
    EXPECT_EQ(0u, now % 10000);
    EXPECT_GT(now, 132223104000000000ULL); // 2020-01-01
}

} // namespace
