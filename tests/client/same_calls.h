// One set of calls that the Linux reference writer and the client built with
// Microsoft's ABI both make, so that both leave the same store bytes behind:
// every time and size is given, or read from a local file whose contents and
// last-write time each program sets. Plain code without the standard library,
// which the Microsoft-ABI client does not have.
#ifndef KELO_SAME_CALLS_H
#define KELO_SAME_CALLS_H

#include "KELODesktopDB.h"

// The local file whose facts the library reads itself, made by each program
// in its current directory (the configuration directory) and named relative
// to it, so that the path text, and so the keys, are the same on both sides.
#define SAME_FILE_NAME KELO_W("na\u00efve \u20ac.txt")
static const char same_file_bytes[] = "the same bytes on both sides\n";
static const std::uint64_t same_file_size = sizeof same_file_bytes - 1;
static const std::uint64_t same_file_time = 133444444441234567ULL; // 2023-11-14 14:07:24.1234567 UTC

#define SAME_CV KELO_W("C:\\Users\\Ann\\r\u00e9sum\u00e9.pdf")
#define SAME_EMOJI KELO_W("\\\\?\\D:\\\u65e5\u672c\\\U0001F600.txt")

struct same_save {
    std::uint64_t upload, mod, size, aux1, aux2;
    const kelo_wide* local;
    const char* remote;
};

static const same_save same_saves[] = {
    {128805699090000000ULL, 128805000000000000ULL, 4242, 7, 9, SAME_CV, "/cv/r\xC3\xA9sum\xC3\xA9.pdf"},
    // Modification time and size 0: the library reads them from the file.
    {128805699100000000ULL, 0, 0, 11, 12, SAME_FILE_NAME, "/notes/na\xC3\xAFve \xE2\x82\xAC.txt"},
    // The local path again: its name record is shared.
    {128805699110000000ULL, 128805000010000000ULL, 1, 13, 14, SAME_CV, "/archive/cv.pdf"},
    // The first pair again: its record is overwritten in place.
    {128805699120000000ULL, 128805000020000000ULL, 5000, 15, 16, SAME_CV, "/cv/r\xC3\xA9sum\xC3\xA9.pdf"},
    // Four-byte UTF-8 from a surrogate pair, in a \\?\ path.
    {128805699130000000ULL, 128805000030000000ULL, 99, 0, 0, SAME_EMOJI, "/emoji/\xF0\x9F\x98\x80.txt"},
};

// What the caller's variables held before a lookup; outputs a lookup does not
// deliver keep it.
static const std::uint64_t SAME_UNTOUCHED = 0x5A5A5A5A5A5A5A5AULL;

struct same_lookup {
    const kelo_wide* local;
    const char* remote;
    int result;
    std::uint64_t mod, aux1, cur_size, cur_mod;
};

static const same_lookup same_lookups[] = {
    // The local file does not exist: its current facts are not delivered.
    {SAME_CV, "/cv/r\xC3\xA9sum\xC3\xA9.pdf", 1, 128805000020000000ULL, 15, SAME_UNTOUCHED, SAME_UNTOUCHED},
    {SAME_FILE_NAME, "/notes/na\xC3\xAFve \xE2\x82\xAC.txt", 1, same_file_time, 11, same_file_size, same_file_time},
    {SAME_CV, "/archive/cv.pdf", 1, 128805000010000000ULL, 13, SAME_UNTOUCHED, SAME_UNTOUCHED},
    {SAME_EMOJI, "/emoji/\xF0\x9F\x98\x80.txt", 1, 128805000030000000ULL, 0, SAME_UNTOUCHED, SAME_UNTOUCHED},
    {SAME_CV, "/elsewhere", 0, SAME_UNTOUCHED, SAME_UNTOUCHED, SAME_UNTOUCHED, SAME_UNTOUCHED},
};

inline bool same_text(const char* a, const char* b)
{
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

// Makes every call in config_dir and tells each outcome to report. The
// greeting is released by release. Returns the number of failed checks.
inline int same_calls_run(const kelo_wide* config_dir, void (*report)(const char* what, bool ok),
                          bool (*release)(char* greeting))
{
    int failed = 0;
    auto check = [&](const char* what, bool ok) {
        report(what, ok);
        if (!ok) failed++;
    };
    check("set_upload_db_log_level", set_upload_db_log_level(1) == 1);
    check("set_upload_db_config_dir", set_upload_db_config_dir(config_dir) == 0);
    check("kelo_write_db_logstring", kelo_write_db_logstring(KELO_W("same calls: start")) == 1);
    for (const same_save& s : same_saves)
        check("kelo_save_upload_record_for",
              kelo_save_upload_record_for(s.upload, s.mod, s.size, s.aux1, s.aux2, s.local, s.remote) == 1);
    for (const same_lookup& l : same_lookups) {
        std::uint64_t mod = SAME_UNTOUCHED, aux1 = SAME_UNTOUCHED, cur_size = SAME_UNTOUCHED, cur_mod = SAME_UNTOUCHED;
        int r = kelo_lookup_upload_record_l(l.local, l.remote, &mod, &aux1, &cur_size, &cur_mod);
        check(l.remote,
              r == l.result && mod == l.mod && aux1 == l.aux1 && cur_size == l.cur_size && cur_mod == l.cur_mod);
    }
    check("kelo_dump_upload_db", kelo_dump_upload_db(0) == 0);
    char* hello = desktopDBMain(-5);
    bool zeros = hello != nullptr;
    for (int i = 32; zeros && i < 1024; i++) zeros = hello[i] == 0;
    check("desktopDBMain", hello && same_text(hello, "Hello KELO Desktop World, arg:-5") && zeros);
    check("greeting released", hello && release(hello));
    check("kelo_write_db_logstring", kelo_write_db_logstring(KELO_W("same calls: done")) == 1);
    return failed;
}

#endif
