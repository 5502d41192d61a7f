#include "log/format.h"
#include "test_support.h"

#include <cstdint>

namespace {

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
    EXPECT_EQ(static_cast<int>(want.size()), n);
}

TEST(Format, NullStringsPrintAsNull)
{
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
    n = kelo_format(buf, 64, KELO_W("%S"),
                    "a\xFF"
                    "b\xC3");
    EXPECT_EQ(wstr(buf), W("a\xEF\xBF\xBD"
                           "b\xEF\xBF\xBD"));
}

TEST(Format, ResultIsNegativeWhenTheTextDoesNotFit)
{
    kelo_wide buf[8];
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
    EXPECT_EQ(-1, kelo_format(buf, 64, KELO_W("%d")));
    EXPECT_EQ(-1, kelo_format(buf, 64, KELO_W("no placeholder"), std::int32_t(1)));
    EXPECT_EQ(-1, kelo_format(buf, 64, KELO_W("%x"), std::uint32_t(1)));
    EXPECT_EQ(-1, kelo_format(buf, 64, KELO_W("trailing %")));
}

} // namespace
