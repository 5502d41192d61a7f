// Our own formatter for UTF-16 message templates, identical on every
// platform. Placeholders: "%s" wide string, "%S" 8-bit string, "%d" and "%ld"
// signed 32-bit, "%lu" unsigned 32-bit, "%llu" unsigned 64-bit, "%%" a percent
// sign. Arguments carry their kind, so a placeholder given the wrong kind of
// argument fails the whole format instead of reading garbage.
//
// String arguments are paths and keys: a control character in one (C0, DEL,
// C1) or a line or paragraph separator (U+2028, U+2029) is written as
// "<U+000A>", "<U+001B>" and so on, so that no path can start a line of its
// own in the log or the dump, nor send a terminal escape sequence to whoever
// reads them there. Text that is part of
// the message itself (a description with its line end, the system's error
// text, a template) is passed as kelo_raw and written as it is.
#ifndef KELO_FORMAT_H
#define KELO_FORMAT_H

#include "KELODesktopDB.h"

#include <cstddef>
#include <cstdint>

enum kelo_arg_kind {
    KELO_ARG_NONE,
    KELO_ARG_WIDE,
    KELO_ARG_TEXT,
    KELO_ARG_I32,
    KELO_ARG_U32,
    KELO_ARG_U64,
    KELO_ARG_WIDE_RAW, // for "%s", written as it is
    KELO_ARG_TEXT_RAW  // for "%S", written as it is
};

struct kelo_arg {
    int kind;
    const kelo_wide* wide;
    const char* text;
    std::int64_t i;
    std::uint64_t u;
};

inline kelo_arg kelo_make_arg(const kelo_wide* v)
{
    return {KELO_ARG_WIDE, v, nullptr, 0, 0};
}
inline kelo_arg kelo_make_arg(kelo_wide* v)
{
    return {KELO_ARG_WIDE, v, nullptr, 0, 0};
}
inline kelo_arg kelo_make_arg(const char* v)
{
    return {KELO_ARG_TEXT, nullptr, v, 0, 0};
}
inline kelo_arg kelo_make_arg(char* v)
{
    return {KELO_ARG_TEXT, nullptr, v, 0, 0};
}
inline kelo_arg kelo_make_arg(std::int32_t v)
{
    return {KELO_ARG_I32, nullptr, nullptr, v, 0};
}
inline kelo_arg kelo_make_arg(std::uint32_t v)
{
    return {KELO_ARG_U32, nullptr, nullptr, 0, v};
}
inline kelo_arg kelo_make_arg(std::uint64_t v)
{
    return {KELO_ARG_U64, nullptr, nullptr, 0, v};
}
// A string argument written as it is, line breaks included.
struct kelo_raw_wide {
    const kelo_wide* s;
};
struct kelo_raw_text {
    const char* s;
};
inline kelo_raw_wide kelo_raw(const kelo_wide* s)
{
    return {s};
}
inline kelo_raw_text kelo_raw(const char* s)
{
    return {s};
}
inline kelo_arg kelo_make_arg(kelo_raw_wide v)
{
    return {KELO_ARG_WIDE_RAW, v.s, nullptr, 0, 0};
}
inline kelo_arg kelo_make_arg(kelo_raw_text v)
{
    return {KELO_ARG_TEXT_RAW, nullptr, v.s, 0, 0};
}
// Any other type (long, size_t, double, ...) is a compile error.
template <class T> kelo_arg kelo_make_arg(T) = delete;

// Formats fmt with args into out (cap units, terminator included). Returns
// the units produced without the terminator, or -1 when the text does not fit
// or a placeholder and its argument disagree (unknown placeholder, missing
// argument, wrong kind, arguments left over). A null string argument prints
// as "(null)".
int kelo_format_v(kelo_wide* out, std::size_t cap, const kelo_wide* fmt, const kelo_arg* args, std::size_t nargs);

// The characters a path may not carry into a line of text: every control
// character (C0, DEL, C1: line breaks, ESC, CSI among them) and the two
// Unicode separators.
inline bool kelo_is_escaped(std::uint32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Such a character as "<U+001B>": no backslash, which fills Windows paths, and
// '<' and '>' are no part of any Windows file name. out holds 9 bytes.
inline void kelo_escaped_form(std::uint32_t c, char out[9])
{
    static const char hex[] = "0123456789ABCDEF";
    out[0] = '<';
    out[1] = 'U';
    out[2] = '+';
    for (int k = 0; k < 4; k++) out[3 + k] = hex[(c >> (12 - 4 * k)) & 0xF];
    out[7] = '>';
    out[8] = 0;
}

template <class... A> int kelo_format(kelo_wide* out, std::size_t cap, const kelo_wide* fmt, A... a)
{
    const kelo_arg args[] = {kelo_make_arg(a)..., kelo_arg{KELO_ARG_NONE, nullptr, nullptr, 0, 0}};
    return kelo_format_v(out, cap, fmt, args, sizeof...(A));
}

#endif
