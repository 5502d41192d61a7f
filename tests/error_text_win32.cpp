// On Windows the error texts are the system's own: FormatMessageW's words for
// the code of the call that failed, in the user's language, without the line
// end the system puts after them.
#include <windows.h>

#include "log/log.h"
#include "platform/platform.h"
#include "test_support.h"

#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace {

// What the system says for code, as UTF-8, found here independently of the
// library.
std::string system_text(DWORD code)
{
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, which is why the address of the pointer is passed, cast to a buffer. If the call
    // fails, text stays null and n is 0.
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // The empty literal stands in for a null text, since a wstring must not be built from a null
    // pointer; a code without a text thus gives an empty string.
    std::wstring w(text ? text : L"", n);
    LocalFree(text);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n')) w.pop_back();
    // One UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair needs four for its two
    // units), and one more byte takes the terminator: 10 units get 31 bytes, which is enough for
    // whatever they hold.
    std::string out(w.size() * 3 + 1, '\0');
    int len = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &out[0], static_cast<int>(out.size()), nullptr, nullptr);
    // Given -1 as the length, the conversion counts the terminator too: "abc" returns 4 and is cut
    // to 3. A failed conversion returns 0 and leaves an empty string.
    out.resize(len > 0 ? static_cast<std::size_t>(len - 1) : 0);
    return out;
}

class ErrorText : public StoreDir {
  protected:
    wstr path(const char* name) const { return wide_path(dir / name); }
    // Copies the platform's text into a string and hands the original back through
    // release_error_text, so a test has nothing to free. A null result becomes "(none)", which
    // shows up plainly in a failed comparison.
    static std::string last_error_text()
    {
        kelo_wide* t = plat.last_error_text();
        if (!t) return "(none)";
        std::string s = U8(t);
        plat.release_error_text(t);
        return s;
    }
};

TEST_F(ErrorText, SystemCodesHaveTextsHere)
{
    // Without them the comparisons below would compare empty texts.
    for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_SHARING_VIOLATION})
        EXPECT_FALSE(system_text(code).empty()) << code;
    // If both codes read the same, a test expecting one reason would also pass with the other.
    EXPECT_NE(system_text(ERROR_FILE_NOT_FOUND), system_text(ERROR_SHARING_VIOLATION));
}

// One way to make a platform call fail, and the system code whose text must follow. Each case gets
// both paths and uses the one it needs: a file in the existing test directory, or one below a
// directory that is not there.
struct failure_case {
    const char* what;
    std::function<bool(const wstr& file, const wstr& missing_dir_file)> fails; // true when the call failed
    DWORD code;
};

TEST_F(ErrorText, LastErrorTextIsTheSystemsTextForTheCallThatFailed)
{
    const failure_case cases[] = {
        {"descriptor, missing file",
         [](const wstr& f, const wstr&) { return plat.open(f.c_str(), PLAT_READ_ONLY) < 0; }, ERROR_FILE_NOT_FOUND},
        {"descriptor, missing directory",
         [](const wstr&, const wstr& m) { return plat.open(m.c_str(), PLAT_WRITE_CREATE) < 0; }, ERROR_PATH_NOT_FOUND},
        {"local file, missing",
         [](const wstr& f, const wstr&) {
             return plat.local_facts(f.c_str(), nullptr, nullptr) == PLAT_LOCAL_NOT_OPENED;
         },
         ERROR_FILE_NOT_FOUND},
        {"local file, missing directory",
         [](const wstr&, const wstr& m) {
             return plat.local_facts(m.c_str(), nullptr, nullptr) == PLAT_LOCAL_NOT_OPENED;
         },
         ERROR_PATH_NOT_FOUND},
        {"stream, missing file", [](const wstr& f, const wstr&) { return !plat.stream_open(f.c_str(), KELO_W("rb")); },
         ERROR_FILE_NOT_FOUND},
        {"stream, missing directory",
         [](const wstr&, const wstr& m) { return !plat.stream_open(m.c_str(), KELO_W("a")); }, ERROR_PATH_NOT_FOUND},
        {"stream, file held by a writing stream",
         [](const wstr& f, const wstr&) {
             // The first stream must open and the second must not. If the holder itself cannot be
             // opened, failed is false, so the case is reported instead of passing for the wrong
             // reason.
             plat_stream* holder = plat.stream_open(f.c_str(), KELO_W("a"));
             bool failed = holder && !plat.stream_open(f.c_str(), KELO_W("a"));
             if (holder) plat.stream_close(holder);
             return failed;
         },
         ERROR_SHARING_VIOLATION},
        {"descriptor, file held by a reading stream",
         [](const wstr& f, const wstr&) {
             // The loop removes target.db before each case, and mode "rb" needs an existing file,
             // so it is created first. The descriptor is closed at once, which leaves the reading
             // stream as the only holder.
             int fd = plat.open(f.c_str(), PLAT_WRITE_CREATE);
             if (fd >= 0) plat.close(fd);
             plat_stream* holder = plat.stream_open(f.c_str(), KELO_W("rb"));
             bool failed = holder && plat.open(f.c_str(), PLAT_WRITE_CREATE) < 0;
             // The holder is closed before the caller asks for the error text, so the text
             // expected is still that of the failed open, not of this close.
             if (holder) plat.stream_close(holder);
             return failed;
         },
         ERROR_SHARING_VIOLATION},
    };
    for (const failure_case& c : cases) {
        const wstr file = path("target.db");
        const wstr missing = wide_path(dir / "no such dir" / "target.db");
        // Taking the error code keeps remove from throwing. Cases that create target.db would
        // otherwise leave it for a later one that needs it missing.
        std::error_code ec;
        fs::remove(dir / "target.db", ec);
        // Stops the test if the call succeeded, as the last error text would then belong to some
        // other call.
        ASSERT_TRUE(c.fails(file, missing)) << c.what;
        EXPECT_EQ(system_text(c.code), last_error_text()) << c.what;
    }
}

TEST_F(ErrorText, UnopenableLogIsReportedWithTheSystemsText)
{
    // With a configuration directory that does not exist, the log cannot be opened, and the reason
    // is a missing path rather than a missing file.
    set_upload_db_config_dir(wide_path(dir / "no such dir").c_str());
    const std::string report =
        "ERROR: kelo_write_db_log Cannot open Log file\n:" + system_text(ERROR_PATH_NOT_FOUND) + "\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, kelo_write_db_logstring(KELO_W("client line")));
    EXPECT_EQ(report, testing::internal::GetCapturedStderr());
    testing::internal::CaptureStderr();
    // Unlike the client line above, which is not repeated on standard error, this message is
    // printed after the report, with its argument already filled in.
    EXPECT_EQ(0, kelo_write_db_log(0, KELO_W("the message %d\n"), std::int32_t(7)));
    EXPECT_EQ(report + "the message 7\n", testing::internal::GetCapturedStderr());
}

std::uint64_t ten_seconds_on()
{
    return plat_os.now() + 100000000ULL;
}

TEST_F(ErrorText, LogHeldByAnotherWriterIsWaitedForThenASharingViolation)
{
    // Held for longer than a call waits: the line goes to standard error
    // with the system's reason, once the call's wait is spent.
    plat_stream* holder = plat.stream_open(wide_path(file("KELO_UPLOAD_DB.log")).c_str(), KELO_W("a"));
    ASSERT_NE(nullptr, holder);
    const std::string report =
        "ERROR: kelo_write_db_log Cannot open Log file\n:" + system_text(ERROR_SHARING_VIOLATION) + "\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, kelo_write_db_logstring(KELO_W("client line")));
    // Inside the same call (no entry point between): no wait is left.
    EXPECT_EQ(0, kelo_write_db_log(0, KELO_W("the message\n")));
    EXPECT_EQ(report + report + "the message\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(12u, plat.stream_write(holder, "holder only\n", 12));
    EXPECT_EQ(1, plat.stream_close(holder));
    EXPECT_EQ(native_text("holder only\n"), log());

    // Ten seconds on (the clock moved forward) a line waits again; let go
    // within the wait, it lands after the holder's.
    plat.now = ten_seconds_on;
    holder = plat.stream_open(wide_path(file("KELO_UPLOAD_DB.log")).c_str(), KELO_W("a"));
    ASSERT_NE(nullptr, holder);
    std::thread other([holder] {
        Sleep(200);
        plat.stream_write(holder, "holder again\n", 13);
        plat.stream_close(holder);
    });
    EXPECT_EQ(1, kelo_write_db_logstring(KELO_W("client line")));
    other.join();
    plat.now = plat_os.now;
    EXPECT_EQ(native_text("holder only\nholder again\nclient line\n"), log());
}

// One state of the store files and what a dump makes of it. A null description means that nothing
// may be logged, and code is then not used; dump_text is compared only where dump_file is true.
struct dump_case {
    const char* what;
    std::function<void(const fs::path& dir)> prepare; // returns with files held as the case needs
    const char* description;
    DWORD code;
    bool dump_file;
    const char* dump_text;
};

// Records start at offset 4 in a store file, so a file of just these four bytes holds none.
const std::string HEADER = "\xCC\xAA\xFF\xAA";

TEST_F(ErrorText, DumpOpenFailuresAreLoggedWithTheSystemsText)
{
    // Files held open during a case, closed after it.
    std::vector<plat_stream*> streams;
    std::vector<int> fds;
    // An ASSERT leaves only the lambda it stands in, so a failed open is recorded but does not end
    // the test by itself.
    auto hold_stream = [&](const fs::path& p, const kelo_wide* mode) {
        streams.push_back(plat.stream_open(wide_path(p).c_str(), mode));
        ASSERT_NE(nullptr, streams.back());
    };
    auto hold_writer = [&](const fs::path& p) {
        fds.push_back(plat.open(wide_path(p).c_str(), PLAT_WRITE_CREATE));
        ASSERT_GE(fds.back(), 0);
    };
    // The first three cases follow the order in which the dump opens its files: TOC, output, DB.
    // Each gets one step further, as the dump text shows: nothing, then an empty file made by the
    // holder, then the TOC heading.
    const dump_case cases[] = {
        {"no store files", [](const fs::path&) {}, "kelo_dump_upload_db: Cannot open TOC File\n", ERROR_FILE_NOT_FOUND,
         false, ""},
        {"dump file held by a writer",
         [&](const fs::path& d) {
             write_file(d / "KELO_UPLOAD_TOC.db", HEADER);
             hold_stream(d / "KELO_UPLOAD_DB.txt", KELO_W("a"));
         },
         "kelo_dump_upload_db: Cannot open output file!\n", ERROR_SHARING_VIOLATION, true, ""},
        {"no DB file", [](const fs::path& d) { write_file(d / "KELO_UPLOAD_TOC.db", HEADER); },
         "kelo_dump_upload_db: Cannot open DB File\n", ERROR_FILE_NOT_FOUND, true, "TOC DUMP:\n"},
        // The store files are read through descriptors that let writers in:
        // a save's descriptor does not stop the dump.
        {"DB and names files held by writers",
         [&](const fs::path& d) {
             write_file(d / "KELO_UPLOAD_TOC.db", HEADER);
             write_file(d / "KELO_UPLOAD_DB.db", HEADER);
             write_file(d / "KELO_UPLOAD_NAMES.db", HEADER);
             hold_writer(d / "KELO_UPLOAD_DB.db");
             hold_writer(d / "KELO_UPLOAD_NAMES.db");
         },
         nullptr, 0, true, "TOC DUMP:\nDB DUMP:\n"},
    };
    for (const dump_case& c : cases) {
        for (const char* name :
             {"KELO_UPLOAD_TOC.db", "KELO_UPLOAD_DB.db", "KELO_UPLOAD_NAMES.db", "KELO_UPLOAD_DB.txt"}) {
            std::error_code ec;
            fs::remove(dir / name, ec);
        }
        clear_log();
        c.prepare(dir);
        // The result is 0 for the failing cases and the successful one alike, so the log and the
        // dump file have to tell them apart.
        EXPECT_EQ(0, kelo_dump_upload_db(0)) << c.what;
        // Everything is let go before the results are read and before the next case removes the
        // files. Both lists are then emptied so that nothing is closed twice.
        for (plat_stream* s : streams) plat.stream_close(s);
        for (int fd : fds) plat.close(fd);
        streams.clear();
        fds.clear();
        EXPECT_EQ(c.description ? native_text(std::string("ERROR: ") + c.description + ":" + system_text(c.code) + "\n")
                                : std::string(),
                  log())
            << c.what;
        EXPECT_EQ(c.dump_file, fs::exists(dir / "KELO_UPLOAD_DB.txt")) << c.what;
        if (c.dump_file) { EXPECT_EQ(native_text(c.dump_text), read_file(dir / "KELO_UPLOAD_DB.txt")) << c.what; }
    }
}

} // namespace
