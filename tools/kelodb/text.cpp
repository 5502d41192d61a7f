/*
 * Converts text and numbers for the command line. The UTF conversions go to the platform layer,
 * while dates are parsed here by hand: kelodb_parse_file_time tries a plain number first, then
 * checks a fixed date layout, counts days with days_since_1601 and adds the time in 100 ns ticks.
 * The parsers write their result only on success.
 */
#include "text.h"

#include "platform/platform.h"
#include "platform/utf.h"

#include <cstdio>

int kelodb_to_wide(const std::string& utf8, kelodb_wstr* out)
{
    return kelo_utf16_from_utf8(utf8, out);
}

std::string kelodb_to_utf8(const kelo_wide* wide)
{
    return kelo_utf8(wide);
}

std::string kelodb_iso_date(std::uint64_t file_time)
{
    plat_calendar c;
    if (!plat.to_calendar(file_time, &c)) return std::string();
    char buf[64];
    // Three decimals are printed, so ticks finer than a millisecond do not survive a trip through
    // this text and back.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", c.year, c.month, c.day, c.hour, c.minute,
                  c.second, c.millisecond);
    return buf;
}

namespace {

const std::uint64_t TICKS_PER_SECOND = 10000000; // file times count 100 ns

// Days from 1601-01-01, where file times begin, to a civil date.
std::int64_t days_since_1601(std::int64_t y, std::int64_t m, std::int64_t d)
{
    // Years are counted from March, which puts a leap day at the end of its year. For 1970-01-01,
    // y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, giving 584388 + 135080 - 584694 =
    // 134774 days.
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // era * 146097 + doe counts from 0000-03-01; 1601-01-01 is day 584694.
    return era * 146097 + doe - 584694;
}

int digits(const std::string& t, std::size_t at, std::size_t n, std::int64_t* v)
{
    // Refuses a field running past the end before any character is read.
    if (at + n > t.size()) return 0;
    *v = 0;
    for (std::size_t i = at; i < at + n; i++) {
        if (t[i] < '0' || t[i] > '9') return 0;
        *v = *v * 10 + (t[i] - '0');
    }
    return 1;
}

} // namespace

int kelodb_parse_u64(const std::string& text, std::uint64_t* out)
{
    // The largest 64-bit value has 20 digits, so longer text is refused even when it is padded
    // with zeros.
    if (text.empty() || text.size() > 20) return 0;
    std::uint64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return 0;
        std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
        // Tested before multiplying, so v never wraps: after 1844674407370955161 a 5 is still
        // accepted and a 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return 0;
        v = v * 10 + d;
    }
    *out = v;
    return 1;
}

int kelodb_parse_file_time(const std::string& text, std::uint64_t* out)
{
    if (kelodb_parse_u64(text, out)) return 1;
    std::int64_t y, mo, d, h, mi, s;
    // The length test comes before the separators are indexed; 20 characters is the shortest form,
    // with no fraction and the final Z.
    if (!digits(text, 0, 4, &y) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, &mo) || text[7] != '-' ||
        !digits(text, 8, 2, &d) || text[10] != 'T' || !digits(text, 11, 2, &h) || text[13] != ':' ||
        !digits(text, 14, 2, &mi) || text[16] != ':' || !digits(text, 17, 2, &s))
        return 0;
    std::size_t i = 19;
    std::uint64_t fraction = 0, scale = TICKS_PER_SECOND;
    if (text[i] == '.') {
        std::size_t first = ++i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
            // Digits finer than a file time's 100 ns are dropped.
            if (scale > 1) {
                scale /= 10;
                // Each digit is worth a tenth of the one before: ".5" adds 5 * 1000000 ticks, and
                // the seventh digit adds single ticks.
                fraction += static_cast<std::uint64_t>(text[i] - '0') * scale;
            }
        }
        if (i == first) return 0;
    }
    // Z must be the last character; the length is compared first, so text[i] is not read past the
    // end.
    if (i + 1 != text.size() || text[i] != 'Z') return 0;
    static const int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table. February passes with 29 here and is
    // settled by the leap test: 2000 has that day, 1900-style century years do not.
    if (y < 1601 || mo < 1 || mo > 12 || d < 1 || d > month_days[mo - 1] || h > 23 || mi > 59 || s > 59) return 0;
    int leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap) return 0;
    std::uint64_t days = static_cast<std::uint64_t>(days_since_1601(y, mo, d));
    // Four-digit years keep the tick count well inside 64 bits, and years before 1601 were refused
    // above, so days is not negative.
    std::uint64_t secs = days * 86400 + static_cast<std::uint64_t>(h * 3600 + mi * 60 + s);
    *out = secs * TICKS_PER_SECOND + fraction;
    return 1;
}

std::string kelodb_num(std::int64_t v)
{
    return std::to_string(v);
}
std::string kelodb_unum(std::uint64_t v)
{
    return std::to_string(v);
}
