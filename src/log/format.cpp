/*
 * Expands a UTF-16 template into a caller's buffer. kelo_format_v checks each placeholder against
 * the next argument's kind and hands the value to a put_ function; these all end in put, which
 * guards the buffer's end. When room runs out, put latches full in the shared sink, the template
 * and string loops stop on it, and kelo_format_v returns -1.
 */
#include "format.h"

#include "platform/utf.h"

#include <cstring>

namespace {

struct sink {
    kelo_wide* out;
    std::size_t cap;
    std::size_t n;
    bool full;
};

void put(sink* s, kelo_wide c)
{
    // One unit is kept for the terminator, so cap 4 takes three units of text.
    if (s->n + 1 >= s->cap) {
        s->full = true;
        return;
    }
    s->out[s->n++] = c;
}

void put_escaped(sink* s, std::uint32_t c)
{
    char form[9];
    kelo_escaped_form(c, form);
    for (const char* p = form; *p; p++) put(s, static_cast<kelo_wide>(*p));
}

void put_wide(sink* s, const kelo_wide* w, bool raw)
{
    if (!w) w = KELO_W("(null)");
    for (; *w && !s->full; w++) {
        // Testing single units is enough: the escaped characters all lie below U+D800, so
        // surrogates pass through unchanged.
        if (!raw && kelo_is_escaped(*w))
            put_escaped(s, *w);
        else
            put(s, *w);
    }
}

// 8-bit text is taken as UTF-8, so that remote paths read as written; a byte
// that is not part of a well-formed sequence shows as U+FFFD.
void put_text(sink* s, const char* t, bool raw)
{
    if (!t) t = "(null)";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(t);
    std::size_t n = std::strlen(t);
    while (n > 0 && !s->full) {
        std::uint32_t c = 0xFFFD;
        std::size_t k = kelo_utf8_decode(p, n, &c);
        if (k == 0) {
            c = 0xFFFD;
            // Step over one byte only, so that a valid sequence right after a bad byte is still
            // decoded.
            k = 1;
        }
        p += k;
        n -= k;
        if (!raw && kelo_is_escaped(c)) {
            put_escaped(s, c);
            continue;
        }
        kelo_wide units[2];
        for (std::size_t u = 0, count = kelo_utf16_encode(c, units); u < count; u++) put(s, units[u]);
    }
}

void put_unsigned(sink* s, std::uint64_t v)
{
    // The largest 64-bit value, 18446744073709551615, has 20 digits.
    kelo_wide digits[20];
    int k = 0;
    do {
        digits[k++] = static_cast<kelo_wide>(u'0' + v % 10);
        v /= 10;
    } while (v);
    while (k) put(s, digits[--k]);
}

void put_signed(sink* s, std::int64_t v)
{
    if (v < 0) {
        put(s, u'-');
        // Negating v + 1 keeps the lowest int64_t in range, where -v would overflow; for -5 it
        // gives 4, then 5.
        put_unsigned(s, static_cast<std::uint64_t>(-(v + 1)) + 1);
    } else
        put_unsigned(s, static_cast<std::uint64_t>(v));
}

bool starts(const kelo_wide* p, const char* lit)
{
    for (; *lit; p++, lit++)
        if (*p != static_cast<kelo_wide>(*lit)) return false;
    return true;
}

} // namespace

int kelo_format_v(kelo_wide* out, std::size_t cap, const kelo_wide* fmt, const kelo_arg* args, std::size_t nargs)
{
    if (!out || cap == 0 || !fmt) return -1;
    sink s = {out, cap, 0, false};
    std::size_t next = 0;
    for (const kelo_wide* p = fmt; *p && !s.full; p++) {
        if (*p != u'%') {
            put(&s, *p);
            continue;
        }
        // A template ending in a lone "%" leaves p on the terminator, which matches no
        // placeholder, so the call returns -1 before p runs past it.
        p++;
        if (*p == u'%') {
            put(&s, u'%');
            continue;
        }
        int want;
        std::size_t len;
        if (starts(p, "s")) {
            want = KELO_ARG_WIDE;
            len = 1;
        } else if (starts(p, "S")) {
            want = KELO_ARG_TEXT;
            len = 1;
        } else if (starts(p, "d")) {
            want = KELO_ARG_I32;
            len = 1;
        } else if (starts(p, "ld")) {
            want = KELO_ARG_I32;
            len = 2;
        } else if (starts(p, "lu")) {
            want = KELO_ARG_U32;
            len = 2;
        } else if (starts(p, "llu")) {
            want = KELO_ARG_U64;
            len = 3;
        } else
            return -1;
        if (next >= nargs) return -1;
        const kelo_arg& a = args[next++];
        const bool raw = a.kind == KELO_ARG_WIDE_RAW || a.kind == KELO_ARG_TEXT_RAW;
        const int kind = a.kind == KELO_ARG_WIDE_RAW   ? KELO_ARG_WIDE
                         : a.kind == KELO_ARG_TEXT_RAW ? KELO_ARG_TEXT
                                                       : a.kind;
        if (kind != want) return -1;
        switch (want) {
        case KELO_ARG_WIDE:
            put_wide(&s, a.wide, raw);
            break;
        case KELO_ARG_TEXT:
            put_text(&s, a.text, raw);
            break;
        case KELO_ARG_I32:
            put_signed(&s, a.i);
            break;
        default:
            put_unsigned(&s, a.u);
            break;
        }
        // The loop's own p++ takes the last character: for "llu" p moves 2 here and 1 there.
        p += len - 1;
    }
    // On -1 out may hold part of the text without a terminator, so its contents must not be used.
    if (s.full || next != nargs) return -1;
    out[s.n] = 0;
    return static_cast<int>(s.n);
}
