/*
 * Decides whether a path is the prefix itself or lies below it, comparing bytes or, when either of
 * the two is in Windows form, folded UTF-16 units. Both ways end with the same test that the match
 * stops at a component's end.
 */
#include "prefix.h"

#include "text.h"

#include <cwctype>

namespace {

int windows_form(const std::string& p)
{
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) return 1;
    return p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');
}

// One UTF-16 unit as Windows compares names: separators alike, upper case.
wchar_t folded(wchar_t c)
{
    if (c == L'/') return L'\\';
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

int ends_in_separator(const std::string& p, int windows)
{
    return !p.empty() && (p.back() == '/' || (windows && p.back() == '\\'));
}

} // namespace

int kelodb_under_prefix(const std::string& path, const std::string& prefix)
{
    if (prefix.empty()) return 1;
    int windows = windows_form(prefix) || windows_form(path);
    if (!windows) {
        if (path.compare(0, prefix.size(), prefix) != 0) return 0;
        // With prefix /a/b, the path /a/b/c has "/" at index 4 and matches; /a/bc has "c" there
        // and does not.
        return path.size() == prefix.size() || ends_in_separator(prefix, 0) || path[prefix.size()] == '/';
    }
    kelodb_wstr p, q;
    if (!kelodb_to_wide(path, &p) || !kelodb_to_wide(prefix, &q) || p.size() < q.size()) return 0;
    for (std::size_t i = 0; i < q.size(); i++)
        if (folded(static_cast<wchar_t>(p[i])) != folded(static_cast<wchar_t>(q[i]))) return 0;
    return p.size() == q.size() || ends_in_separator(prefix, 1) || p[q.size()] == '/' || p[q.size()] == '\\';
}
