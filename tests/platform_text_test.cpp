// Known answers for the platform's pure services: UTF-16 to UTF-8, the
// UTF-8 decoder, and the file-time calendar.
#include "platform/platform.h"
#include "platform/utf.h"
#include "test_support.h"

namespace {

// Runs tables of inputs through the text and time functions and compares the results with fixed
// answers. Text cases go through both plat.to_utf8 and kelo_utf16_to_utf8, so the two must agree
// when surrogates are replaced, while the function's last argument selects the form that keeps
// them. The decoder and the UTF-16 encoder have tables of their own, and calendar cases are
// compared field by field. The tests share no state beyond the plat table, and can run in any
// order.
struct utf8_case {
    const char* what;
    std::u16string in;
    std::string out;
    std::string kept; // with unpaired surrogates kept, as keys have them
};

std::u16string units(std::initializer_list<char16_t> u)
{
    return std::u16string(u);
}

TEST(PlatformText, Utf16ToUtf8)
{
    const utf8_case cases[] = {
        {"ascii", u"C:\\a b", "C:\\a b", "C:\\a b"},
        {"two-byte", u"\u00e9\u07ff", "\xC3\xA9\xDF\xBF", "\xC3\xA9\xDF\xBF"},
        {"three-byte", u"\u0800\u20ac\uffff", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF",
         "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        {"four-byte", u"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // Either side of the last code point of three bytes.
        {"U+FFFF then U+10000", u"\uffff\U00010000", "\xEF\xBF\xBF\xF0\x90\x80\x80", "\xEF\xBF\xBF\xF0\x90\x80\x80"},
        {"lone high surrogate", units({0xD83D, u'x'}), "\xEF\xBF\xBDx", "\xED\xA0\xBDx"},
        {"lone low surrogate", units({0xDE00}), "\xEF\xBF\xBD", "\xED\xB8\x80"},
        {"high surrogate at the end", units({u'x', 0xDBFF}), "x\xEF\xBF\xBD", "x\xED\xAF\xBF"},
        {"low before high: two lone ones", units({0xDC00, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD",
         "\xED\xB0\x80\xED\xA0\x80"},
        {"U+FFFD itself", u"\ufffd", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"empty", u"", "", ""},
    };
    for (const utf8_case& c : cases) {
        // Copies unit by unit into the library's wide type, so a surrogate pair stays two units
        // and a lone surrogate arrives unchanged.
        wstr in(c.in.begin(), c.in.end());
        char out[64];
        int n = plat.to_utf8(in.c_str(), out, sizeof out);
        // This has to be an ASSERT: a result of -1 would turn into a huge length in the
        // std::string built next.
        ASSERT_EQ(static_cast<int>(c.out.size()), n) << c.what;
        EXPECT_EQ(c.out, std::string(out, static_cast<std::size_t>(n))) << c.what;
        n = kelo_utf16_to_utf8(in.c_str(), out, sizeof out, false);
        ASSERT_EQ(static_cast<int>(c.out.size()), n) << c.what;
        EXPECT_EQ(c.out, std::string(out, static_cast<std::size_t>(n))) << c.what;
        // With true, a lone surrogate is encoded like any other three-byte value: 0xD83D gives ED
        // A0 BD, where false gives EF BF BD.
        n = kelo_utf16_to_utf8(in.c_str(), out, sizeof out, true);
        ASSERT_EQ(static_cast<int>(c.kept.size()), n) << c.what;
        EXPECT_EQ(c.kept, std::string(out, static_cast<std::size_t>(n))) << c.what;
    }
}

TEST(PlatformText, Utf8ThatDoesNotFitFails)
{
    char out[4];
    EXPECT_EQ(3, plat.to_utf8(KELO_W("abc"), out, 4));
    EXPECT_EQ(-1, plat.to_utf8(KELO_W("abcd"), out, 4));
    EXPECT_EQ(-1, plat.to_utf8(KELO_W("ab\u00e9"), out, 4));
    const wstr lone = {u'a', 0xD800};
    EXPECT_EQ(-1, kelo_utf16_to_utf8(lone.c_str(), out, 4, true));
}

TEST(PlatformText, WideStringAsUtf8)
{
    // A null pointer is valid input here and gives an empty string, as an empty one does.
    EXPECT_EQ("", kelo_utf8(nullptr));
    EXPECT_EQ("", kelo_utf8(KELO_W("")));
    const std::u16string in = u"a\u00e9\u20ac\U0001F600" + std::u16string(1, u'\xDC00');
    const wstr w(in.begin(), in.end());
    EXPECT_EQ("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD", kelo_utf8(w.c_str()));
    // The longest form a unit can take, three bytes each, fits.
    const wstr euros(3000, static_cast<kelo_wide>(0x20AC));
    EXPECT_EQ(9000u, kelo_utf8(euros.c_str()).size());
}

// One input for the decoder, with the number of bytes it should consume and the code point it
// should yield.
struct decode_case {
    const char* what;
    std::string in;
    std::size_t len; // 0: not well-formed
    std::uint32_t cp;
};

// Near misses sit beside valid limits: F4 8F BF BF is U+10FFFF and accepted, F4 90 80 80 is one
// past it and refused. The "two-byte" input carries a trailing x, so its length of 2 shows that
// decoding stops after one sequence.
TEST(PlatformText, Utf8Decoder)
{
    const decode_case cases[] = {
        {"ascii", "A", 1, 0x41},
        {"two-byte", "\xC3\xA9x", 2, 0xE9},
        {"three-byte", "\xE2\x82\xAC", 3, 0x20AC},
        {"four-byte", "\xF0\x9F\x98\x80", 4, 0x1F600},
        {"largest", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"U+FFFF", "\xEF\xBF\xBF", 3, 0xFFFF},
        {"U+10000", "\xF0\x90\x80\x80", 4, 0x10000},
        {"overlong U+FFFF", "\xF0\x8F\xBF\xBF", 0, 0},
        {"stray continuation", "\x80", 0, 0},
        {"cut short", "\xE2\x82", 0, 0},
        {"continuation missing", "\xE2\x41\x41", 0, 0},
        {"overlong two-byte", "\xC0\x80", 0, 0},
        {"overlong three-byte", "\xE0\x80\xAF", 0, 0},
        {"overlong four-byte", "\xF0\x80\x80\xAF", 0, 0},
        {"surrogate", "\xED\xA0\x80", 0, 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", 0, 0},
        {"lead FF", "\xFF", 0, 0},
        {"nothing", "", 0, 0},
    };
    for (const decode_case& c : cases) {
        std::uint32_t cp = 0;
        std::size_t len = kelo_utf8_decode(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size(), &cp);
        EXPECT_EQ(c.len, len) << c.what;
        // For refused input the table's cp of 0 is only a filler, so what the decoder leaves in cp
        // is not checked.
        if (c.len) { EXPECT_EQ(c.cp, cp) << c.what; }
    }
}

struct utf16_case {
    std::uint32_t cp;
    std::u16string units;
};

// Above U+FFFF a code point becomes two units. For 0x1F600, subtracting 0x10000 leaves 0xF600,
// whose upper bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
TEST(PlatformText, CodePointToUtf16)
{
    const utf16_case cases[] = {
        {0x41, u"A"},
        {0xFFFF, std::u16string(1, u'\xFFFF')},
        {0x10000, std::u16string{u'\xD800', u'\xDC00'}},
        {0x1F600, u"\U0001F600"},
        {0x10FFFF, std::u16string{u'\xDBFF', u'\xDFFF'}},
    };
    for (const utf16_case& c : cases) {
        kelo_wide units[2] = {0, 0};
        // The result counts the units written, 1 or 2, and bounds the comparison below.
        std::size_t n = kelo_utf16_encode(c.cp, units);
        EXPECT_EQ(std::u16string(units, units + n), c.units) << std::hex << c.cp;
    }
}

struct calendar_case {
    std::uint64_t file_time;
    plat_calendar want;
};

// File times count steps of 100 ns from the start of 1601, so 1230000 added to 2000-01-01 is 123
// ms. The April case lies 106 days into 2000: 31 + 29 + 31 days reach April 1, and 15 more the
// 16th. Without the leap day it would come out as the 17th.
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

// Checks both ends of the range with the top bit set, which would be negative as signed 64-bit
// values.
TEST(PlatformText, FileTimesFromTwoToTheSixtyThirdHaveNoDate)
{
    plat_calendar got{};
    EXPECT_EQ(0, plat.to_calendar(0x8000000000000000ULL, &got));
    EXPECT_EQ(0, plat.to_calendar(~0ULL, &got));
}

TEST(PlatformText, ClockIsAtMillisecondResolutionAndAfter2020)
{
    std::uint64_t now = plat.now();
    // 10000 steps of 100 ns make one millisecond, so the remainder must be zero.
    EXPECT_EQ(0u, now % 10000);
    EXPECT_GT(now, 132223104000000000ULL); // 2020-01-01
}

} // namespace
