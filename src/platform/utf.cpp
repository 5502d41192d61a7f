/*
 * Converts text between UTF-16, UTF-8 and single code points. kelo_utf8 sizes a string for the
 * worst case and fills it through the plat table, whose POSIX entry leads back to
 * kelo_utf16_to_utf8 here. The decoder and the encoder handle one character per call and share no
 * state.
 */
#include "utf.h"

#include "platform.h"

#include <cstring>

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
    // U+1F600 less 0x10000 is 0xF600: its upper ten bits give D83D, its lower ten DE00.
    out[0] = static_cast<kelo_wide>(0xD800 + ((cp - 0x10000) >> 10));
    out[1] = static_cast<kelo_wide>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    return 2;
}

// Returns the bytes taken, or 0 for empty, cut-off or malformed input, with *cp then left
// untouched.
std::size_t kelo_utf8_decode(const unsigned char* p, std::size_t n, std::uint32_t* cp)
{
    if (n == 0) return 0;
    std::uint32_t c = p[0];
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || len > n) return 0;
    // Drops the length marker from the lead byte: for three bytes, 0x7F >> 3 is 0x0F, four payload
    // bits.
    if (len > 1) c &= 0x7Fu >> len;
    for (std::size_t k = 1; k < len; k++) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (p[k] & 0x3Fu);
    }
    static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms fail here: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
    if (c < least[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    *cp = c;
    return len;
}

// After -1, out may hold part of the text without a terminator.
int kelo_utf16_to_utf8(const kelo_wide* text, char* out, std::size_t cap, bool keep_lone)
{
    std::size_t o = 0;
    for (std::size_t i = 0; text && text[i]; i++) {
        std::uint32_t c = text[i];
        if (c < 0x80) {
            if (o + 2 > cap) return -1;
            out[o++] = static_cast<char>(c);
            continue;
        }
        // Looking one unit ahead stays within the text: at worst it meets the terminating zero,
        // which is no low surrogate.
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF && !keep_lone) {
            c = 0xFFFD;
        }
        // A lone surrogate kept is written as any other unit below U+10000.
        unsigned char b[4];
        std::size_t n;
        if (c < 0x800) {
            b[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
            b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            b[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
            b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 3;
        } else {
            b[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
            b[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            b[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 4;
        }
        if (o + n + 1 > cap) return -1;
        std::memcpy(out + o, b, n);
        o += n;
    }
    if (o + 1 > cap) return -1;
    out[o] = 0;
    return static_cast<int>(o);
}
