// What the tests share: wide strings, a fresh configuration directory per
// test, and whole-file reads.
#ifndef KELO_TEST_SUPPORT_H
#define KELO_TEST_SUPPORT_H

#include "KELODesktopDB.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

typedef std::basic_string<kelo_wide> wstr;

// UTF-8 text as a wide string.
wstr W(const std::string& utf8);
// A wide string as UTF-8 (unpaired surrogates as U+FFFD).
std::string U8(const wstr& wide);
// A filesystem path as the library's wide string, and back.
wstr wide_path(const std::filesystem::path& p);

// The whole file as bytes; empty when it does not exist.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// Text with "\n" line ends as the platform's text files hold it.
std::string native_text(const std::string& lf_text);

// Each test gets a new, empty configuration directory, set up with the log
// threshold at 1 and the OS platform layer in force.
class StoreDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path file(const char* name) const { return dir / name; }
    std::string log() const { return read_file(dir / "KELO_UPLOAD_DB.log"); }
    void clear_log() const;
    std::filesystem::path dir;
};

#endif
