// Our own formatter for UTF-16 message templates, identical on every
// platform. Placeholders: "%s" wide string, "%S" 8-bit string, "%d" and "%ld"
// signed 32-bit, "%lu" unsigned 32-bit, "%llu" unsigned 64-bit, "%%" a percent
// sign. Arguments carry their kind, so a placeholder given the wrong kind of
// argument fails the whole format instead of reading garbage.
#ifndef KELO_FORMAT_H
#define KELO_FORMAT_H

#include "KELODesktopDB.h"

#include <cstddef>
#include <cstdint>

enum kelo_arg_kind { KELO_ARG_NONE, KELO_ARG_WIDE, KELO_ARG_TEXT, KELO_ARG_I32, KELO_ARG_U32, KELO_ARG_U64 };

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
// Any other type (long, size_t, double, ...) is a compile error.
template <class T> kelo_arg kelo_make_arg(T) = delete;

// Formats fmt with args into out (cap units, terminator included). Returns
// the units produced without the terminator, or -1 when the text does not fit
// or a placeholder and its argument disagree (unknown placeholder, missing
// argument, wrong kind, arguments left over). A null string argument prints
// as "(null)".
int kelo_format_v(kelo_wide* out, std::size_t cap, const kelo_wide* fmt, const kelo_arg* args, std::size_t nargs);

template <class... A> int kelo_format(kelo_wide* out, std::size_t cap, const kelo_wide* fmt, A... a)
{
    const kelo_arg args[] = {kelo_make_arg(a)..., kelo_arg{KELO_ARG_NONE, nullptr, nullptr, 0, 0}};
    return kelo_format_v(out, cap, fmt, args, sizeof...(A));
}

#endif
