#include "log/format.h"
#include "test_support.h"

#include <cstdint>

namespace {

// Looks at the buffer only when n is not negative, so a failed format is never judged by what it
// left there.
std::string fmt_result(int n, const kelo_wide* buf)
{
    return n < 0 ? "<fail>" : U8(buf);
}

TEST(Format, PlaceholdersRenderTheirArguments)
{
    kelo_wide buf[256];
    int n =
        kelo_format(buf, 256, KELO_W("%s|%S|%d|%ld|%lu|%llu|%%\n"), KELO_W("wide"), "narrow", std::int32_t(-5),
                    std::int32_t(-2147483647 - 1), std::uint32_t(4294967295u), std::uint64_t(18446744073709551615ull));
    const std::string want = "wide|narrow|-5|-2147483648|4294967295|18446744073709551615|%\n";
    EXPECT_EQ(want, fmt_result(n, buf));
    // The length excludes the terminator. It can be compared with the UTF-8 size because this text
    // is all ASCII.
    EXPECT_EQ(static_cast<int>(want.size()), n);
}

TEST(Format, NullStringsPrintAsNull)
{
    // Typed variables, because a bare nullptr would not say whether the string is wide or 8-bit.
    kelo_wide buf[64];
    const kelo_wide* w = nullptr;
    const char* s = nullptr;
    EXPECT_EQ("(null)-(null)", fmt_result(kelo_format(buf, 64, KELO_W("%s-%S"), w, s), buf));
}

TEST(Format, EightBitTextIsReadAsUtf8)
{
    kelo_wide buf[64];
    int n = kelo_format(buf, 64, KELO_W("%S"), "/r\xC3\xA9sum\xC3\xA9/\xF0\x9F\x98\x80");
    ASSERT_GT(n, 0);
    EXPECT_EQ(wstr(buf), W("/r\xC3\xA9sum\xC3\xA9/\xF0\x9F\x98\x80"));
    // The literals are split because b is a hex digit and would be read as part of \xFF. The
    // invalid byte and the cut-off sequence each become one U+FFFD.
    n = kelo_format(buf, 64, KELO_W("%S"),
                    "a\xFF"
                    "b\xC3");
    EXPECT_EQ(wstr(buf), W("a\xEF\xBF\xBD"
                           "b\xEF\xBF\xBD"));
}

// Control characters in a string argument (line breaks, ESC, DEL, C1) are
// written escaped, wide or 8-bit, and only there: the template's own and a
// raw argument's stay as they are.
TEST(Format, ControlCharactersInArgumentsAreEscaped)
{
    const struct {
        const char* utf8; // the argument
        const char* shown;
    } cases[] = {
        {"a\nb", "a<U+000A>b"},
        {"\r\n", "<U+000D><U+000A>"},
        {"\v\f", "<U+000B><U+000C>"},
        {"x\xC2\x85y", "x<U+0085>y"},
        {"\xE2\x80\xA8\xE2\x80\xA9", "<U+2028><U+2029>"},
        {"tab\tand \x01\x1F", "tab<U+0009>and <U+0001><U+001F>"},
        {"\x1B[2J\x1B]0;t\x07", "<U+001B>[2J<U+001B>]0;t<U+0007>"},
        {"del\x7F", "del<U+007F>"},
        {"c1 \xC2\x80\xC2\x9B\xC2\x9F", "c1 <U+0080><U+009B><U+009F>"},
        {"\xC2\xA0 \xE2\x80\xA7 ~ stay", "\xC2\xA0 \xE2\x80\xA7 ~ stay"},
        {"C:\\a\\b <U+000A>", "C:\\a\\b <U+000A>"},
    };
    kelo_wide buf[128];
    for (const auto& c : cases) {
        const wstr w = W(c.utf8);
        EXPECT_EQ(std::string("[") + c.shown + "]\n",
                  fmt_result(kelo_format(buf, 128, KELO_W("[%s]\n"), w.c_str()), buf))
            << c.utf8;
        EXPECT_EQ(std::string("[") + c.shown + "]\n", fmt_result(kelo_format(buf, 128, KELO_W("[%S]\n"), c.utf8), buf))
            << c.utf8;
        EXPECT_EQ(std::string("[") + c.utf8 + "]\n",
                  fmt_result(kelo_format(buf, 128, KELO_W("[%s]\n"), kelo_raw(w.c_str())), buf))
            << c.utf8;
        EXPECT_EQ(std::string("[") + c.utf8 + "]\n",
                  fmt_result(kelo_format(buf, 128, KELO_W("[%S]\n"), kelo_raw(c.utf8)), buf))
            << c.utf8;
    }
    // A lone byte 0x85 is no line break: it is not UTF-8 at all.
    EXPECT_EQ("\xEF\xBF\xBD", fmt_result(kelo_format(buf, 128, KELO_W("%S"), "\x85"), buf));
    // An escape that does not fit fails the format as any other text.
    EXPECT_EQ(-1, kelo_format(buf, 8, KELO_W("%s"), KELO_W("\n")));
    EXPECT_EQ(-1, kelo_format(buf, 64, KELO_W("%S"), kelo_raw(KELO_W("raw wide given to narrow"))));
}

TEST(Format, ResultIsNegativeWhenTheTextDoesNotFit)
{
    kelo_wide buf[8];
    // Seven characters and the terminator fill the buffer of 8 exactly; eight characters would
    // need 9.
    EXPECT_EQ(7, kelo_format(buf, 8, KELO_W("1234567")));
    EXPECT_EQ(-1, kelo_format(buf, 8, KELO_W("12345678")));
    EXPECT_EQ(-1, kelo_format(buf, 8, KELO_W("%s"), KELO_W("12345678")));
    EXPECT_EQ(0, kelo_format(buf, 8, KELO_W("%s"), KELO_W("")));
}

TEST(Format, PlaceholderAndArgumentMustAgree)
{
    kelo_wide buf[64];
    EXPECT_EQ(-1, kelo_format(buf, 64, KELO_W("%s"), "narrow given to wide"));
    EXPECT_EQ(-1, kelo_format(buf, 64, KELO_W("%S"), KELO_W("wide given to narrow")));
    EXPECT_EQ(-1, kelo_format(buf, 64, KELO_W("%lu"), std::int32_t(1)));
    EXPECT_EQ(-1, kelo_format(buf, 64, KELO_W("%llu"), std::uint32_t(1)));
    // Too few arguments fail, and so do too many.
    EXPECT_EQ(-1, kelo_format(buf, 64, KELO_W("%d")));
    EXPECT_EQ(-1, kelo_format(buf, 64, KELO_W("no placeholder"), std::int32_t(1)));
    EXPECT_EQ(-1, kelo_format(buf, 64, KELO_W("%x"), std::uint32_t(1)));
    EXPECT_EQ(-1, kelo_format(buf, 64, KELO_W("trailing %")));
}

} // namespace
