// Text helpers every layer and the tool share, on top of the platform's own
// UTF-16 to UTF-8 conversion. Pure code: no OS header.
#ifndef KELO_UTF_H
#define KELO_UTF_H

#include "KELODesktopDB.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A terminated wide string as UTF-8, through plat.to_utf8 (unpaired
// surrogates become U+FFFD). Empty for null.
std::string kelo_utf8(const kelo_wide* text);

// UTF-16 to UTF-8 into out (cap bytes, terminator included), as plat.to_utf8
// has it. An unpaired surrogate becomes U+FFFD, or with keep_lone its own
// three bytes (ED A0 80 to ED BF BF, the generalised UTF-8 that WTF-8 names):
// text that no other text converts to, for record keys. Returns the bytes
// written without the terminator, or -1 when the text does not fit.
int kelo_utf16_to_utf8(const kelo_wide* text, char* out, std::size_t cap, bool keep_lone);

// Decodes the UTF-8 sequence at the start of the n bytes at p. Returns its
// length in bytes with the code point in *cp, or 0 when the bytes do not
// begin a well-formed sequence (a stray continuation byte, a sequence cut
// short, an overlong form, a surrogate, a value past U+10FFFF).
std::size_t kelo_utf8_decode(const unsigned char* p, std::size_t n, std::uint32_t* cp);

// The UTF-16 units of code point cp (at most U+10FFFF) in out: a surrogate
// pair past U+FFFF. Returns how many, 1 or 2.
std::size_t kelo_utf16_encode(std::uint32_t cp, kelo_wide out[2]);

// Well-formed UTF-8 without a NUL as UTF-16 into *out. Returns 1, or 0 when
// the text is not.
inline int kelo_utf16_from_utf8(const std::string& utf8, std::basic_string<kelo_wide>* out)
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

#endif
