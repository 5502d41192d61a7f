// The platform's files as the store and the log use them: descriptors as raw
// bytes shared with other readers and writers, buffered streams with their
// line ends and sharing, file facts, and the whole-store lock. The same
// expectations hold for both implementations unless a test says otherwise.
#include "platform/platform.h"
#include "scratch_fs.h"
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// Tells the two implementations apart at run time by the path separator. Tests about share modes
// skip themselves through it and still compile on both platforms, while the test that needs POSIX
// calls is cut out with _WIN32 instead.
bool windows()
{
    return plat_os.separator == u'\\';
}

// Most tests check plat against the ordinary file helpers: write_file prepares the bytes, plat
// works on them, and read_file looks at the result once the descriptors are closed. A mistake made
// alike in plat's reading and writing would otherwise cancel itself out.
class PlatformFiles : public StoreDir {
  protected:
    // The name is taken as UTF-8, not in the system's narrow encoding, so names beyond ASCII reach
    // the platform calls intact on Windows too.
    wstr path(const char* name) const { return wide_path(dir / fs::u8path(name)); }
    // The error text of the last failed call, as UTF-8; empty when there is none.
    static std::string error_text()
    {
        // The text has to be handed back through release_error_text, so it is copied into a
        // std::string first. Ask right after the failed call, before another platform call can
        // change the last error.
        kelo_wide* t = plat.last_error_text();
        if (!t) return std::string();
        std::string s = U8(t);
        plat.release_error_text(t);
        return s;
    }
};

// A missing file is no error for the writing mode, which creates it empty, while reading and
// asking for local facts leave it missing. The first half must therefore run before the open for
// writing.
TEST_F(PlatformFiles, MissingFileOpensOnlyForWritingAndThenExists)
{
    const wstr p = path("new.db");
    EXPECT_EQ(0, plat.exists(p.c_str()));
    EXPECT_EQ(-1, plat.open(p.c_str(), PLAT_READ_ONLY));
    std::string why = error_text();
    EXPECT_FALSE(why.empty());
    // Messages are put into longer lines, so they must not bring a line end of their own; Windows
    // ends its system messages with "\r\n".
    EXPECT_NE('\n', why.back());
    EXPECT_NE('\r', why.back());
    EXPECT_EQ(PLAT_LOCAL_NOT_OPENED, plat.local_facts(p.c_str(), nullptr, nullptr));

    int fd = plat.open(p.c_str(), PLAT_WRITE_CREATE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(1, plat.close(fd));
    EXPECT_EQ(1, plat.exists(p.c_str()));
    // A directory counts as existing too, although it cannot be opened as a file.
    EXPECT_EQ(1, plat.exists(wide_path(dir).c_str()));
    EXPECT_EQ(0u, fs::file_size(dir / "new.db"));
}

// "a\nb" replaces "012" and leaves "3456789" in place. Truncation would make the later seek to the
// end return 3 instead of 10, appending would put the three bytes at offset 10, and translating
// line ends would make the "\n" two bytes on Windows.
TEST_F(PlatformFiles, WritingDescriptorNeitherTruncatesNorAppendsNorTranslates)
{
    write_file(dir / "f.db", "0123456789");
    const wstr p = path("f.db");
    int fd = plat.open(p.c_str(), PLAT_WRITE_CREATE);
    ASSERT_GE(fd, 0);
    // Moving by 0 from the current position only asks where the descriptor stands; a fresh one
    // stands at the start, not at the end.
    EXPECT_EQ(0, plat.seek(fd, 0, PLAT_SEEK_CUR));
    EXPECT_EQ(3, plat.write(fd, "a\nb", 3));
    EXPECT_EQ(10, plat.seek(fd, 0, PLAT_SEEK_END));
    EXPECT_EQ(2, plat.write(fd, "\r\n", 2));
    EXPECT_EQ(1, plat.close(fd));
    EXPECT_EQ(std::string("a\nb3456789\r\n"), read_file(dir / "f.db"));
}

TEST_F(PlatformFiles, ReadGoesToTheEndAndSaysHowMuchItGot)
{
    // These bytes are the ones a Windows text mode would spoil: "\r\n" would shrink to "\n", and
    // byte 26 (octal 032) would end the file early. The octal form stops after three digits,
    // whereas a hex escape would swallow the "e" and "f" behind it.
    write_file(dir / "f.db", std::string("ab\r\ncd\032ef", 9));
    const wstr p = path("f.db");
    int fd = plat.open(p.c_str(), PLAT_READ_ONLY);
    ASSERT_GE(fd, 0);
    char buf[32] = {0};
    EXPECT_EQ(9, plat.read(fd, buf, sizeof buf));
    EXPECT_EQ(std::string("ab\r\ncd\032ef", 9), std::string(buf, 9));
    // At the end a read gives 0, which callers can tell from a failure.
    EXPECT_EQ(0, plat.read(fd, buf, sizeof buf));
    // A seek returns the new offset from the start: 4, then 4 + 2 = 6, where byte 26 stands. The
    // three bytes left from there are 26, "e" and "f".
    EXPECT_EQ(4, plat.seek(fd, 4, PLAT_SEEK_SET));
    EXPECT_EQ(6, plat.seek(fd, 2, PLAT_SEEK_CUR));
    EXPECT_EQ(3, plat.read(fd, buf, 3));
    EXPECT_EQ(std::string("\032ef"), std::string(buf, 3));
    EXPECT_EQ(-1, plat.seek(fd, -1, PLAT_SEEK_SET));
    EXPECT_EQ(1, plat.close(fd));
}

TEST_F(PlatformFiles, PositionedReadsAndWritesTouchOnlyTheirBytes)
{
    write_file(dir / "f.db", std::string("ab\r\ncd\032ef", 9));
    const wstr p = path("f.db");
    int fd = plat.open(p.c_str(), PLAT_READ_WRITE);
    // The streamed error_text() runs only when the assertion fails, so it still describes the open
    // just tried.
    ASSERT_GE(fd, 0) << error_text();
    char buf[32] = {0};
    EXPECT_EQ(3, plat.pread(fd, buf, 3, 4));
    EXPECT_EQ("cd\032", std::string(buf, 3));
    // Up to the end and no further; nothing at or past the end.
    EXPECT_EQ(2, plat.pread(fd, buf, sizeof buf, 7));
    EXPECT_EQ("ef", std::string(buf, 2));
    EXPECT_EQ(0, plat.pread(fd, buf, sizeof buf, 9));
    EXPECT_EQ(0, plat.pread(fd, buf, sizeof buf, 4000));
    // A negative offset is an error, unlike an offset past the end, which just yields no bytes.
    EXPECT_EQ(-1, plat.pread(fd, buf, 1, -1));
    // Over bytes in place, and past the end with a zero-filled gap.
    EXPECT_EQ(2, plat.pwrite(fd, "XY", 2, 1));
    EXPECT_EQ(2, plat.pwrite(fd, "\r\n", 2, 11));
    EXPECT_EQ(1, plat.close(fd));
    // "XY" covers the "b" and "\r" at offsets 1 and 2. The file had 9 bytes, so writing at 11
    // leaves zeros at 9 and 10 and makes 13 in all. The length is given because the literal would
    // otherwise end at the first zero.
    EXPECT_EQ(std::string("aXY\ncd\032ef\0\0\r\n", 13), read_file(dir / "f.db"));

    // Read and write with creation; a read-only descriptor refuses the write.
    fd = plat.open(path("new.db").c_str(), PLAT_READ_WRITE_CREATE);
    ASSERT_GE(fd, 0) << error_text();
    EXPECT_EQ(4, plat.pwrite(fd, "abcd", 4, 0));
    EXPECT_EQ(2, plat.pread(fd, buf, 2, 2));
    EXPECT_EQ("cd", std::string(buf, 2));
    EXPECT_EQ(1, plat.close(fd));
    fd = plat.open(path("new.db").c_str(), PLAT_READ_ONLY);
    ASSERT_GE(fd, 0);
    // A refused write returns the count written, here 0, and not -1 as a refused read does.
    EXPECT_EQ(0, plat.pwrite(fd, "z", 1, 0));
    EXPECT_FALSE(error_text().empty());
    EXPECT_EQ(1, plat.close(fd));
    EXPECT_EQ("abcd", read_file(dir / "new.db"));
}

TEST_F(PlatformFiles, FailedOpenSaysWhetherThePathNamesNothing)
{
    // A missing folder counts as missing even when the mode may create the file, since creation
    // does not make folders. The "." case fails as well, but something is there, so it must not be
    // taken for an absent store.
    const struct {
        const char* name;
        int mode;
        int missing;
    } cases[] = {
        {"absent.db", PLAT_READ_ONLY, 1},
        {"absent.db", PLAT_READ_WRITE, 1},
        {"no_dir/absent.db", PLAT_READ_WRITE_CREATE, 1},
        {".", PLAT_READ_WRITE, 0}, // a directory is there, but no file to write
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(-1, plat.open(path(c.name).c_str(), c.mode));
        EXPECT_EQ(c.missing, plat.last_missing());
    }
    // Reading and writing without creation must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(dir / "absent.db"));
}

TEST_F(PlatformFiles, FailedWriteReportsWhatItWroteAndTheSystemsReason)
{
    write_file(dir / "f.db", "x");
    const wstr p = path("f.db");
    int fd = plat.open(p.c_str(), PLAT_READ_ONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, plat.write(fd, "abc", 3));
    EXPECT_FALSE(error_text().empty());
    EXPECT_EQ(1, plat.close(fd));
    EXPECT_EQ("x", read_file(dir / "f.db"));
}

// Each descriptor keeps its own position, so w2 has to seek to 4 or it would write over the "AAAA"
// of w1. The last write puts "c" at offset 2, giving "AAcABBBB".
TEST_F(PlatformFiles, StoreDescriptorsAllowASecondWriterAndReaders)
{
    const wstr p = path("shared.db");
    int w1 = plat.open(p.c_str(), PLAT_WRITE_CREATE);
    ASSERT_GE(w1, 0);
    int w2 = plat.open(p.c_str(), PLAT_WRITE_CREATE);
    ASSERT_GE(w2, 0) << error_text();
    int r = plat.open(p.c_str(), PLAT_READ_ONLY);
    ASSERT_GE(r, 0) << error_text();

    EXPECT_EQ(4, plat.write(w1, "AAAA", 4));
    EXPECT_EQ(4, plat.seek(w2, 4, PLAT_SEEK_SET));
    EXPECT_EQ(4, plat.write(w2, "BBBB", 4));
    EXPECT_EQ(2, plat.seek(w1, 2, PLAT_SEEK_SET));
    EXPECT_EQ(1, plat.write(w1, "c", 1));
    char buf[16] = {0};
    // The reader was opened before any write, and both writers are still open: written bytes must
    // be visible at once, without waiting for a close.
    EXPECT_EQ(8, plat.read(r, buf, sizeof buf));
    EXPECT_EQ("AAcABBBB", std::string(buf, 8));
    EXPECT_EQ(1, plat.close(w1));
    EXPECT_EQ(1, plat.close(w2));
    EXPECT_EQ(1, plat.close(r));
}

// The position stays at 8 although the file now ends at 4. A caller that goes on writing must seek
// first, or offsets 4 to 7 would become a gap.
TEST_F(PlatformFiles, TruncateCutsTheFileAndKeepsThePosition)
{
    write_file(dir / "f.db", "0123456789");
    const wstr p = path("f.db");
    int fd = plat.open(p.c_str(), PLAT_WRITE_CREATE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(8, plat.seek(fd, 8, PLAT_SEEK_SET));
    EXPECT_EQ(1, plat.truncate(fd, 4));
    EXPECT_EQ(8, plat.seek(fd, 0, PLAT_SEEK_CUR));
    EXPECT_EQ(1, plat.close(fd));
    EXPECT_EQ("0123", read_file(dir / "f.db"));
}

// Volume and index together identify a file, whatever mode or descriptor it was opened with. Two
// files in one folder share the volume, so the index has to differ.
TEST_F(PlatformFiles, FactsNameTheFileWhicheverDescriptorAsks)
{
    write_file(dir / "a.db", "12345");
    write_file(dir / "b.db", "1");
    const wstr a = path("a.db"), b = path("b.db");
    int a1 = plat.open(a.c_str(), PLAT_READ_ONLY), a2 = plat.open(a.c_str(), PLAT_WRITE_CREATE);
    int b1 = plat.open(b.c_str(), PLAT_READ_ONLY);
    ASSERT_GE(a1, 0);
    ASSERT_GE(a2, 0);
    ASSERT_GE(b1, 0);
    plat_file_facts fa1{}, fa2{}, fb{};
    ASSERT_EQ(1, plat.facts(a1, &fa1));
    ASSERT_EQ(1, plat.facts(a2, &fa2));
    ASSERT_EQ(1, plat.facts(b1, &fb));
    EXPECT_EQ(fa1.volume, fa2.volume);
    EXPECT_EQ(fa1.index, fa2.index);
    EXPECT_EQ(fa1.volume, fb.volume);
    EXPECT_NE(fa1.index, fb.index);
    EXPECT_EQ(5, fa1.size);
    EXPECT_EQ(1, fb.size);

    // A write through one descriptor shows in the facts of the other.
    EXPECT_EQ(5, plat.seek(a2, 0, PLAT_SEEK_END));
    EXPECT_EQ(3, plat.write(a2, "678", 3));
    // The facts are a snapshot, so they are asked for again: 5 bytes plus the 3 appended make 8.
    ASSERT_EQ(1, plat.facts(a1, &fa1));
    EXPECT_EQ(8, fa1.size);
    for (int fd : {a1, a2, b1}) EXPECT_EQ(1, plat.close(fd));
}

TEST_F(PlatformFiles, LocalFileFactsAgreeWithTheStoreFacts)
{
    // The name holds characters outside ASCII, and the euro sign is outside Latin-1 too, so a
    // conversion through a narrow encoding would miss the file.
    write_file(dir / fs::u8path("r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC.pdf"), std::string(1000, 'x'));
    const wstr p = path("r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC.pdf");
    int fd = plat.open(p.c_str(), PLAT_WRITE_CREATE); // held open for writing meanwhile
    ASSERT_GE(fd, 0) << error_text();
    std::uint64_t t = 0, size = 0;
    ASSERT_EQ(PLAT_LOCAL_DONE, plat.local_facts(p.c_str(), &t, &size)) << error_text();
    plat_file_facts f{};
    ASSERT_EQ(1, plat.facts(fd, &f));
    EXPECT_EQ(1000u, size);
    // Both calls must give the same time in the same unit, or a time from one could not be
    // compared with a time from the other.
    EXPECT_EQ(f.write_time, t);
    EXPECT_NE(0u, t);
    // Either result pointer may be null when the caller wants just the other fact.
    std::uint64_t only_time = 0, only_size = 0;
    EXPECT_EQ(PLAT_LOCAL_DONE, plat.local_facts(p.c_str(), &only_time, nullptr));
    EXPECT_EQ(PLAT_LOCAL_DONE, plat.local_facts(p.c_str(), nullptr, &only_size));
    EXPECT_EQ(t, only_time);
    EXPECT_EQ(1000u, only_size);
    EXPECT_EQ(1, plat.close(fd));
}

// A file time counts 100 ns steps from 1601, which lies 11644473600 seconds before 1970:
// (unix_seconds + 11644473600) * 10000000 + nanoseconds / 100, rounded down. So 123456789 ns after
// 1970 adds 1234567 steps to 116444736000000000.
struct file_time_case {
    std::int64_t unix_seconds;
    long nanoseconds;
    std::uint64_t file_time;
};

// Results are held between 0 and the largest signed 64-bit value. Without the clamp, a time before
// 1601 would wrap to a huge unsigned number, and one far in the future would pass the signed
// range.
TEST_F(PlatformFiles, WriteTimesOutsideTheFileTimeRangeAreClamped)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps write times as file times already";
#else
    // tmpfs keeps any 64-bit time; most disk file systems clamp their own.
    const fs::path mnt = dir / "fs";
    std::string why;
    if (!mount_scratch_fs(mnt, 1 << 20, &why)) GTEST_SKIP() << why;
    scratch_fs_guard guard{mnt};
    const file_time_case cases[] = {
        {0, 0, 116444736000000000ULL},
        {0, 123456789, 116444736001234567ULL},
        {-11644473600LL, 0, 0},                              // 1601-01-01, the first file time
        {-11644473601LL, 999999999, 0},                      // before it
        {910692730084LL, 999999900, 9223372036849999999ULL}, // the last whole second below the limit
        {910692730085LL, 477580700, 0x7FFFFFFFFFFFFFFFULL},  // the limit itself
        {1000000000000LL, 0, 0x7FFFFFFFFFFFFFFFULL},         // far past it
    };
    const fs::path f = mnt / "t.txt";
    write_file(f, "x");
    const wstr p = wide_path(f);
    for (const file_time_case& c : cases) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(c.unix_seconds);
        times[0].tv_nsec = times[1].tv_nsec = c.nanoseconds;
        ASSERT_EQ(0, utimensat(AT_FDCWD, f.c_str(), times, 0)) << c.unix_seconds;
        struct stat st;
        ASSERT_EQ(0, stat(f.c_str(), &st));
        // The time is read back because a file system may store a different one; the expected
        // value would then not belong to the file.
        if (st.st_mtim.tv_sec != c.unix_seconds) GTEST_SKIP() << "this file system does not keep " << c.unix_seconds;
        int fd = plat.open(p.c_str(), PLAT_READ_ONLY);
        ASSERT_GE(fd, 0);
        plat_file_facts facts{};
        std::uint64_t t = 0;
        EXPECT_EQ(1, plat.facts(fd, &facts));
        // The time is reached by two ways, by descriptor and by path, and both must convert and
        // clamp alike.
        EXPECT_EQ(PLAT_LOCAL_DONE, plat.local_facts(p.c_str(), &t, nullptr));
        EXPECT_EQ(c.file_time, facts.write_time) << c.unix_seconds;
        EXPECT_EQ(c.file_time, t) << c.unix_seconds;
        plat.close(fd);
    }
#endif
}

// Both descriptors belong to this process, so the lock must belong to the open file and not to the
// process. Classic POSIX record locks would let the second descriptor in at once.
TEST_F(PlatformFiles, ExclusiveLockWaitsForTheHolder)
{
    const wstr p = path("lock.db");
    int holder = plat.open(p.c_str(), PLAT_WRITE_CREATE);
    int waiter = plat.open(p.c_str(), PLAT_WRITE_CREATE);
    ASSERT_GE(holder, 0);
    ASSERT_GE(waiter, 0);
    ASSERT_EQ(1, plat.lock(holder, PLAT_LOCK_EXCLUSIVE, 0));

    std::atomic<bool> released{false}, saw_release{false};
    std::thread t([&] {
        // saw_release stays false both when the lock came too early and when the 60-second wait
        // ran out, so either makes the test fail.
        if (plat.lock(waiter, PLAT_LOCK_EXCLUSIVE, 60000) == 1) saw_release = released.load();
        plat.unlock(waiter);
    });
    // Gives the thread time to reach its lock call. If it starts later than this, the test still
    // passes but has not seen any waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Set before the unlock: the waiter may get the lock the moment it is released and must then
    // already read true.
    released = true;
    EXPECT_EQ(1, plat.unlock(holder));
    t.join();
    EXPECT_TRUE(saw_release) << "the second descriptor got the lock while the first held it";

    // The lock byte does not stand in the way of records.
    ASSERT_EQ(1, plat.lock(holder, PLAT_LOCK_EXCLUSIVE, 0));
    // The waiter writes at offset 0 while the other descriptor holds the lock. Windows enforces
    // byte range locks on writes, so the locked byte must lie away from the data.
    EXPECT_EQ(4, plat.write(waiter, "data", 4));
    EXPECT_EQ(1, plat.unlock(holder));
    for (int d : {holder, waiter}) EXPECT_EQ(1, plat.close(d));
    EXPECT_EQ("data", read_file(dir / "lock.db"));
}

TEST_F(PlatformFiles, LockStillHeldWhenTheWaitIsOverFails)
{
    write_file(dir / "lock.db", "data");
    const wstr p = path("lock.db");
    int holder = plat.open(p.c_str(), PLAT_WRITE_CREATE);
    int writer = plat.open(p.c_str(), PLAT_WRITE_CREATE), reader = plat.open(p.c_str(), PLAT_READ_ONLY);
    ASSERT_GE(holder, 0);
    ASSERT_GE(writer, 0);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(1, plat.lock(holder, PLAT_LOCK_EXCLUSIVE, 0));
    // A wait of 0 tries without waiting, and 50 gives up after that many milliseconds. A shared
    // request is refused just the same while the exclusive lock is held.
    EXPECT_EQ(0, plat.lock(writer, PLAT_LOCK_EXCLUSIVE, 0));
    EXPECT_EQ(0, plat.lock(writer, PLAT_LOCK_EXCLUSIVE, 50));
    EXPECT_EQ(0, plat.lock(reader, PLAT_LOCK_SHARED, 50));
    kelo_wide* text = plat.last_error_text();
    EXPECT_NE(nullptr, text);
    plat.release_error_text(text);
    EXPECT_EQ(1, plat.unlock(holder));
    // The descriptor refused before gets the lock now, so a wait that ran out leaves it usable.
    EXPECT_EQ(1, plat.lock(writer, PLAT_LOCK_EXCLUSIVE, 0));
    EXPECT_EQ(1, plat.unlock(writer));
    for (int d : {holder, writer, reader}) EXPECT_EQ(1, plat.close(d));
}

TEST_F(PlatformFiles, SharedLocksDoNotExcludeOneAnother)
{
    // POSIX takes a shared lock only through a descriptor open for reading.
    write_file(dir / "lock.db", "data");
    const wstr p = path("lock.db");
    int r1 = plat.open(p.c_str(), PLAT_READ_ONLY), r2 = plat.open(p.c_str(), PLAT_READ_ONLY);
    ASSERT_GE(r1, 0);
    ASSERT_GE(r2, 0);
    ASSERT_EQ(1, plat.lock(r1, PLAT_LOCK_SHARED, 0));
    // With a wait of 0 the second lock must succeed while the first is still held; taking turns
    // would not pass.
    ASSERT_EQ(1, plat.lock(r2, PLAT_LOCK_SHARED, 0));
    char buf[8] = {0};
    EXPECT_EQ(4, plat.read(r2, buf, sizeof buf));
    EXPECT_EQ(1, plat.unlock(r1));
    EXPECT_EQ(1, plat.unlock(r2));
    for (int d : {r1, r2}) EXPECT_EQ(1, plat.close(d));
}

TEST_F(PlatformFiles, TextStreamsWriteThePlatformsLineEnds)
{
    const wstr p = path("t.txt");
    plat_stream* s = plat.stream_open(p.c_str(), KELO_W("a"));
    ASSERT_NE(nullptr, s);
    // The count returned is of the bytes handed in, 8, even where each "\n" becomes two bytes in
    // the file, as on Windows.
    EXPECT_EQ(8u, plat.stream_write(s, "one\ntwo\n", 8));
    EXPECT_EQ(1, plat.stream_close(s));
    // A second "a" stream must add to the earlier lines, while "w+" further down throws them away.
    s = plat.stream_open(p.c_str(), KELO_W("a"));
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(6u, plat.stream_write(s, "caf\xC3\xA9\n", 6));
    EXPECT_EQ(1, plat.stream_close(s));
    EXPECT_EQ(native_text("one\ntwo\ncaf\xC3\xA9\n"), read_file(dir / "t.txt"));

    s = plat.stream_open(p.c_str(), KELO_W("w+"));
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(5u, plat.stream_write(s, "new\n\n", 5));
    EXPECT_EQ(1, plat.stream_close(s));
    EXPECT_EQ(native_text("new\n\n"), read_file(dir / "t.txt"));
}

TEST_F(PlatformFiles, BinaryStreamsReadRawBytesFromAnyPosition)
{
    // The literal has 10 bytes, four of them before the "a". That "a" is written as \x61 because a
    // plain one would be read as part of the hex escape before it.
    write_file(dir / "b.db", std::string("\xCC\xAA\xFF\xAA\x61\r\nb\032c", 10));
    const wstr p = path("b.db");
    plat_stream* s = plat.stream_open(p.c_str(), KELO_W("rb"));
    ASSERT_NE(nullptr, s);
    char buf[16] = {0};
    // A stream seek returns 1 for success, not the new offset as the descriptor seek does;
    // stream_tell gives the offset.
    EXPECT_EQ(1, plat.stream_seek(s, 4));
    EXPECT_EQ(4, plat.stream_tell(s));
    EXPECT_EQ(6u, plat.stream_read(s, buf, sizeof buf));
    EXPECT_EQ(std::string("a\r\nb\032c", 6), std::string(buf, 6));
    EXPECT_EQ(10, plat.stream_tell(s));
    EXPECT_EQ(1, plat.stream_seek(s, 0));
    EXPECT_EQ(4u, plat.stream_read(s, buf, 4));
    EXPECT_EQ("\xCC\xAA\xFF\xAA", std::string(buf, 4));
    EXPECT_EQ(1, plat.stream_close(s));
}

TEST_F(PlatformFiles, OthersMayReadAStreamOpenForReading)
{
    write_file(dir / "b.db", "abcd");
    const wstr p = path("b.db");
    plat_stream* first = plat.stream_open(p.c_str(), KELO_W("rb"));
    ASSERT_NE(nullptr, first);
    plat_stream* second = plat.stream_open(p.c_str(), KELO_W("rb"));
    EXPECT_NE(nullptr, second) << error_text();
    int fd = plat.open(p.c_str(), PLAT_READ_ONLY);
    EXPECT_GE(fd, 0) << error_text();
    // The expectations above do not end the test when they fail, so a handle is closed only if it
    // was really opened.
    if (second) plat.stream_close(second);
    if (fd >= 0) plat.close(fd);
    plat.stream_close(first);
}

TEST_F(PlatformFiles, NobodyMayWriteAStreamOpenForReading)
{
    if (!windows()) GTEST_SKIP() << "POSIX streams take no share modes: others may write a file that is being read";
    write_file(dir / "b.db", "abcd");
    const wstr p = path("b.db");
    plat_stream* reading = plat.stream_open(p.c_str(), KELO_W("rb"));
    ASSERT_NE(nullptr, reading);
    // A reading stream shares the file for reading alone, so writers of both kinds, descriptors
    // and streams, are refused until it is closed.
    EXPECT_EQ(-1, plat.open(p.c_str(), PLAT_WRITE_CREATE));
    EXPECT_FALSE(error_text().empty());
    EXPECT_EQ(nullptr, plat.stream_open(p.c_str(), KELO_W("a")));
    plat.stream_close(reading);
}

TEST_F(PlatformFiles, NobodyMayWriteAStreamOpenForWritingButAnyoneMayRead)
{
    if (!windows()) GTEST_SKIP() << "POSIX streams take no share modes: a file open for writing opens again";
    const wstr p = path("log.txt");
    // Both writing modes must hold the file in the same way. The first round creates the log, so
    // "w+" then meets a file that already exists.
    for (const kelo_wide* mode : {KELO_W("a"), KELO_W("w+")}) {
        plat_stream* writing = plat.stream_open(p.c_str(), mode);
        ASSERT_NE(nullptr, writing) << U8(mode);
        EXPECT_EQ(nullptr, plat.stream_open(p.c_str(), KELO_W("a"))) << U8(mode);
        EXPECT_FALSE(error_text().empty());
        // A refusal because of another holder is reported as busy, which tells a caller that
        // trying again may help.
        EXPECT_EQ(1, plat.last_busy()) << U8(mode);
        EXPECT_EQ(nullptr, plat.stream_open(p.c_str(), KELO_W("w+"))) << U8(mode);
        EXPECT_EQ(-1, plat.open(p.c_str(), PLAT_WRITE_CREATE)) << U8(mode);
        EXPECT_EQ(1, plat.last_busy()) << U8(mode);
        // A log viewer reads what is being written; a reading stream lets
        // no writer in, so it cannot join one.
        EXPECT_EQ(nullptr, plat.stream_open(p.c_str(), KELO_W("rb"))) << U8(mode);
        // Unlike the "rb" stream, a read-only descriptor tolerates a writer, so it can open the
        // log while it is being written.
        int fd = plat.open(p.c_str(), PLAT_READ_ONLY);
        EXPECT_GE(fd, 0) << U8(mode);
        if (fd >= 0) plat.close(fd);
        EXPECT_EQ(1, plat.stream_close(writing));
        // Once it is closed, the file opens again.
        plat_stream* again = plat.stream_open(p.c_str(), KELO_W("a"));
        EXPECT_NE(nullptr, again) << U8(mode);
        if (again) plat.stream_close(again);
    }
}

TEST_F(PlatformFiles, RefusalsThatLastAreNotTakenForAHolder)
{
    if (!windows()) GTEST_SKIP() << "POSIX has no share modes: no refusal there is a holder's";
    // A directory is access denied, which no waiting mends. (A read-only
    // file is the other such case; running as root under Wine, its open
    // for writing is not refused.)
    std::filesystem::create_directory(dir / "sub");
    // The mode may create files, but the name is taken by a directory. Reporting that as busy
    // would make a caller that retries spend its pauses for nothing.
    EXPECT_EQ(-1, plat.open(path("sub").c_str(), PLAT_READ_WRITE_CREATE));
    EXPECT_EQ(0, plat.last_busy());
    EXPECT_EQ(nullptr, plat.stream_open(path("sub").c_str(), KELO_W("a")));
    EXPECT_EQ(0, plat.last_busy());
}

} // namespace
