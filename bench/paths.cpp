/*
 * Makes repeatable path pairs from a number. bench_make_pair seeds a generator with the number,
 * draws a user and two lengths, and has tail_path fill up the local and the remote path;
 * bench_widen then turns the local one into UTF-16. The lists and the order of draws are part of
 * the result: changing either changes the paths for the same number.
 */
#include "paths.h"

#include <random>

namespace {

const char* const users[] = {"anna", "jmueller", "s.okafor", "lwisniewska", "tkato", "admin"};
const char* const folders[] = {"Documents", "Desktop",   "Projekte", "Fotos 2023", "Invoices",  "src",
                               "Overview",  "Archiv",    "build",    "Meetings",   "Backups",   "Kunden",
                               "2024-Q3",   "Marketing", "Photos",   "drafts",     "node_data", "Reports"};
const char* const words[] = {"report",  "budget", "final", "draft",  "scan", "meeting", "notes",  "photo",
                             "invoice", "v2",     "copy",  "backup", "plan", "resume",  "export", "data"};
// One path in twenty passes through one of these.
const char* const foreign[] = {"Übersicht", "Réunions", "写真", "Wiśniewska", "Documentação", "Отчёты"};
const char* const exts[] = {".docx", ".xlsx", ".pdf", ".jpg", ".png", ".txt", ".zip", ".mp4", ".cpp"};

template <class T, std::size_t N> const char* pick(std::mt19937_64& rng, T (&list)[N])
{
    return list[rng() % N];
}

// A relative path of 30 to 110 bytes below some root, in folders.
std::string tail_path(std::mt19937_64& rng, std::uint64_t n, char sep, std::size_t want)
{
    std::string s;
    if (rng() % 20 == 0) {
        s += pick(rng, foreign);
        s += sep;
    }
    // Leaves about 24 bytes for the file name. With want 26, an empty string gets one folder, and
    // "Documents" with its separator, 10 bytes, already ends the loop.
    while (s.size() + 24 < want) {
        s += pick(rng, folders);
        s += sep;
    }
    s += pick(rng, words);
    s += ' ';
    s += std::to_string(n);
    s += pick(rng, exts);
    return s;
}

} // namespace

bench_wide bench_widen(const std::string& s)
{
    bench_wide w;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        int n;
        if (c < 0x80)
            cp = c, n = 1;
        else if (c < 0xe0)
            cp = c & 0x1f, n = 2;
        else if (c < 0xf0)
            cp = c & 0x0f, n = 3;
        else
            cp = c & 0x07, n = 4;
        // Each further byte adds six bits: c3 9c gives 3 << 6 | 0x1c = 0xdc. The bytes are read
        // without a length check, so the text must not end inside a character.
        for (int k = 1; k < n; k++) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        i += static_cast<std::size_t>(n);
        if (cp >= 0x10000) {
            // Splits a code point above 0xffff into a surrogate pair: 0x1f600 becomes d83d de00.
            cp -= 0x10000;
            w += static_cast<kelo_wide>(0xd800 + (cp >> 10));
            w += static_cast<kelo_wide>(0xdc00 + (cp & 0x3ff));
        } else {
            w += static_cast<kelo_wide>(cp);
        }
    }
    return w;
}

bench_pair bench_make_pair(std::uint64_t n)
{
    // Multiplying by an odd number keeps the seeds of different n different.
    std::mt19937_64 rng(n * 0x9e3779b97f4a7c15ULL + 1);
    std::string user = pick(rng, users);
    std::size_t local_len = 40 + rng() % 81;
    std::string local = std::string(rng() % 4 ? "C:" : "D:") + "\\Users\\" + user + "\\";
    local += tail_path(rng, n, '\\', local_len > local.size() + 20 ? local_len - local.size() : 20);
    std::size_t remote_len = 40 + rng() % 81;
    std::string remote = "/home/" + user + "/sync/";
    remote += tail_path(rng, n, '/', remote_len > remote.size() + 20 ? remote_len - remote.size() : 20);
    return bench_pair{bench_widen(local), remote};
}
