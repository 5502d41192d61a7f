#include "utf.h"

#include "platform.h"

std::string kelo_utf8(const kelo_wide* text)
{
    std::size_t units = 0;
    while (text && text[units]) units++;
    // A unit takes at most three bytes; a pair of units, four.
    std::string out(units * 3 + 1, '\0');
    int n = plat.to_utf8(text, &out[0], out.size());
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

std::size_t kelo_utf16_encode(std::uint32_t cp, kelo_wide out[2])
{
    if (cp < 0x10000) {
        out[0] = static_cast<kelo_wide>(cp);
        return 1;
    }
    out[0] = static_cast<kelo_wide>(0xD800 + ((cp - 0x10000) >> 10));
    out[1] = static_cast<kelo_wide>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    return 2;
}

std::size_t kelo_utf8_decode(const unsigned char* p, std::size_t n, std::uint32_t* cp)
{
    if (n == 0) return 0;
    std::uint32_t c = p[0];
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || len > n) return 0;
    if (len > 1) c &= 0x7Fu >> len;
    for (std::size_t k = 1; k < len; k++) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (p[k] & 0x3Fu);
    }
    static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    *cp = c;
    return len;
}

int kelo_utf16_from_utf8(const std::string& utf8, std::basic_string<kelo_wide>* out)
{
    out->clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n;) {
        std::uint32_t c = 0;
        std::size_t len = kelo_utf8_decode(p + i, n - i, &c);
        if (len == 0) return 0;
        if (c == 0) return 0; // would end the library's string early
        kelo_wide units[2];
        out->append(units, kelo_utf16_encode(c, units));
        i += len;
    }
    return 1;
}
