// What the tests share: wide strings, whole-file reads (files.h), and a
// fresh configuration directory per test.
#ifndef KELO_TEST_SUPPORT_H
#define KELO_TEST_SUPPORT_H

#include "files.h"

#include "store/result.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

// Results compare whole, code and file, and print as both.
inline bool operator==(const kelo_result& a, const kelo_result& b)
{
    return a.code == b.code && a.file == b.file;
}
inline void PrintTo(const kelo_result& r, std::ostream* os)
{
    *os << "{code " << r.code << ", file " << r.file << "}";
}

// A wide string as UTF-8 (unpaired surrogates as U+FFFD).
std::string U8(const wstr& wide);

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
