// Files that are not regular files: no open may block on them, store files
// and local files must be regular, and the log and the dump may go to a
// character device. A FIFO opened the ordinary way blocks until its other end
// is opened, and reading /dev/zero never ends.
#include "platform/platform.h"
#include "store/store.h"
#include "store_test_util.h"

#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

class NonRegularFiles : public Store {};

// What each way of opening does with one kind of file: true when it opens.
struct open_case {
    const char* what;
    wstr path;
    bool read, write, local, stream_read, stream_append, stream_rewrite;
};

void expect_opens(const open_case& c)
{
    auto descriptor = [](int fd) {
        if (fd < 0) return false;
        plat.close(fd);
        return true;
    };
    auto stream = [](plat_stream* s) {
        if (!s) return false;
        plat.stream_close(s);
        return true;
    };
    EXPECT_EQ(c.read, descriptor(plat.open(c.path.c_str(), PLAT_READ_ONLY))) << c.what;
    EXPECT_EQ(c.write, descriptor(plat.open(c.path.c_str(), PLAT_WRITE_CREATE))) << c.what;
    EXPECT_EQ(c.local, plat.local_facts(c.path.c_str(), nullptr, nullptr) == PLAT_LOCAL_DONE) << c.what;
    EXPECT_EQ(c.stream_read, stream(plat.stream_open(c.path.c_str(), KELO_W("rb")))) << c.what;
    EXPECT_EQ(c.stream_append, stream(plat.stream_open(c.path.c_str(), KELO_W("a")))) << c.what;
    EXPECT_EQ(c.stream_rewrite, stream(plat.stream_open(c.path.c_str(), KELO_W("w+")))) << c.what;
}

#ifndef _WIN32

TEST_F(NonRegularFiles, OnlyRegularFilesOpenAndCharacterDevicesTakeWrittenStreams)
{
    write_file(file("plain"), "x");
    fs::create_symlink(file("plain"), file("link"));
    ASSERT_EQ(0, mkfifo(file("fifo").c_str(), 0666));
    ASSERT_EQ(0, mkfifo(file("fifo-read").c_str(), 0666));
    fs::create_directory(file("dir"));
    // Another process reading the FIFO: a write-only open would then succeed.
    int reader = open(file("fifo-read").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const open_case cases[] = {
        {"regular file", local("plain"), true, true, true, true, true, true},
        // Store files and the dump are never reached through a link; a local
        // file and the log may be.
        {"link to a regular file", local("link"), false, false, true, false, true, false},
        {"FIFO", local("fifo"), false, false, false, false, false, false},
        {"FIFO with a reader", local("fifo-read"), false, false, false, false, false, false},
        {"directory", local("dir"), false, false, false, false, false, false},
        {"/dev/zero", W("/dev/zero"), false, false, false, false, true, true},
        {"/dev/null", W("/dev/null"), false, false, false, false, true, true},
    };
    for (const open_case& c : cases) expect_opens(c);
    char byte;
    EXPECT_EQ(0, read(reader, &byte, 1)); // nothing was written into the FIFO
    close(reader);
    EXPECT_EQ("", read_file(file("plain"))); // "w+" rewrote it
}

TEST_F(NonRegularFiles, RefusalsSayWhy)
{
    ASSERT_EQ(0, mkfifo(file("fifo").c_str(), 0666));
    fs::create_directory(file("dir"));
    const struct {
        wstr path;
        const kelo_wide* mode;
        const char* why;
    } cases[] = {
        {local("fifo"), KELO_W("rb"), "No such device or address"},
        {local("fifo"), KELO_W("a"), "No such device or address"},
        {local("dir"), KELO_W("rb"), "Is a directory"},
        {local("dir"), KELO_W("w+"), "Is a directory"},
        {W("/dev/zero"), KELO_W("rb"), "No such device or address"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nullptr, plat.stream_open(c.path.c_str(), c.mode));
        kelo_wide* t = plat.last_error_text();
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.why, U8(t)) << U8(c.path);
        plat.release_error_text(t);
    }
}

// A local file that is not a regular file fails as a local file that cannot
// be opened: the lookup finds the record and gives no current facts.
TEST_F(NonRegularFiles, LocalFileThatIsNotARegularFileIsAFailedOpen)
{
    ASSERT_EQ(0, mkfifo(file("fifo").c_str(), 0666));
    fs::create_directory(file("dir"));
    fs::create_symlink("/dev/zero", file("zero"));
    for (const char* name : {"fifo", "dir", "zero"}) {
        reset_store();
        const wstr l = local(name);
        const std::string L = U8(l), K = pair_key(l, "/r");
        std::uint64_t mod = 7, size = 8;
        EXPECT_EQ(0, kelo_get_local_file_info(l.c_str(), &mod, &size)) << name;
        EXPECT_EQ(7u, mod);
        EXPECT_EQ(8u, size);
        EXPECT_EQ(native_text("ERROR: kelo_get_local_file_info could not open " + L + "\n"), log()) << name;

        // Facts of 0 are taken from the file, which cannot be read: 0 stays.
        ASSERT_EQ(1, kelo_save_upload_record_for(11, 0, 0, 12, 13, l.c_str(), "/r")) << name;
        EXPECT_EQ(MAGIC + upload_rec(K, 11, 0, 0, 12, 13, 4, 8276), read_file(db())) << name;
        clear_log();
        std::uint64_t stored = 1, aux1 = 0, cur_size = 5, cur_mod = 6;
        EXPECT_EQ(1, kelo_lookup_upload_record_l(l.c_str(), "/r", &stored, &aux1, &cur_size, &cur_mod)) << name;
        EXPECT_EQ(0u, stored);
        EXPECT_EQ(12u, aux1);
        EXPECT_EQ(5u, cur_size);
        EXPECT_EQ(6u, cur_mod);
        EXPECT_EQ(native_text("RECORD FOUND " + L + " ==> /r, hash:|" + K + "| at ofs 4\n" +
                              "ERROR: kelo_get_local_file_info could not open " + L + "\n"),
                  log())
            << name;
    }
}

#else

TEST_F(NonRegularFiles, OnlyDiskFilesOpenAndCharacterDevicesTakeWrittenStreams)
{
    write_file(file("plain"), "x");
    const open_case cases[] = {
        {"disk file", local("plain"), true, true, true, true, true, true},
        {"NUL", W("NUL"), false, false, false, false, true, true},
    };
    for (const open_case& c : cases) expect_opens(c);
}

TEST_F(NonRegularFiles, NamedPipeIsRefused)
{
    // A pipe whose server never writes: a read from it would wait forever.
    // Each open below takes one instance of it.
    const wchar_t* name = L"\\\\.\\pipe\\kelo_non_regular_files_test";
    HANDLE servers[5];
    for (HANDLE& h : servers) {
        h = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096,
                             0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
    }
    const wstr p(name);
    EXPECT_EQ(-1, plat.open(p.c_str(), PLAT_READ_ONLY));
    EXPECT_EQ(-1, plat.open(p.c_str(), PLAT_WRITE_CREATE));
    EXPECT_EQ(nullptr, plat.stream_open(p.c_str(), KELO_W("rb")));
    EXPECT_EQ(nullptr, plat.stream_open(p.c_str(), KELO_W("a")));
    EXPECT_EQ(PLAT_LOCAL_NOT_OPENED, plat.local_facts(p.c_str(), nullptr, nullptr));
    for (HANDLE h : servers) CloseHandle(h);
}

#endif

} // namespace
