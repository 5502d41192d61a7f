// Paths that hold line breaks: in the library's own lines of the log and the
// dump each break is written escaped, so that no path can start a line that
// reads as the library's. The store keeps the paths as they are, and a
// client's own lines are written as passed.
#include "store_test_util.h"

namespace {

class LogLineBreaks : public Store {};

TEST_F(LogLineBreaks, PathCannotStartALineOfItsOwn)
{
    const wstr l = W(shown("a") + "\nERROR: Cannot open C:\\x\r\n\v\f\xC2\x85\xE2\x80\xA8\xE2\x80\xA9.txt");
    const std::string L = shown("a") + "<U+000A>ERROR: Cannot open C:\\x<U+000D><U+000A><U+000B><U+000C><U+0085>"
                                       "<U+2028><U+2029>.txt";
    const std::string r = "/r\nSaved TOC Record for /forged";
    const std::string R = "/r<U+000A>Saved TOC Record for /forged";
    const std::string K = pair_key(l, r);

    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, l.c_str(), r.c_str()));
    EXPECT_EQ(native_text("Created " + shown("KELO_UPLOAD_DB.db") + "\nCreated " + shown("KELO_UPLOAD_TOC.db") +
                          "\nCreated " + shown("KELO_UPLOAD_NAMES.db") + "\nLOCAL NAME SAVED |" + L +
                          "| at pos 4\nREMOTE NAME SAVED |" + R + "| at pos 8276\nSaved Upload Record for " + L + "-" +
                          R + " hash:" + K + ", ofs:4\nSaved TOC Record for " + L + "-" + R + " hash:" + K +
                          ", ofs:4\n"),
              log());
    // The names file holds the paths themselves.
    EXPECT_EQ(MAGIC + local_name_rec(l) + remote_name_rec(r), read_file(names()));

    clear_log();
    std::uint64_t mod = 0;
    ASSERT_EQ(1, kelo_lookup_upload_record_l(l.c_str(), r.c_str(), &mod, nullptr, nullptr, nullptr));
    EXPECT_EQ(2u, mod);
    EXPECT_EQ(native_text("RECORD FOUND " + L + " ==> " + R + ", hash:|" + K + "| at ofs 4\n" +
                          "ERROR: kelo_get_local_file_info could not open " + L + "\n"),
              log());

    EXPECT_EQ(0, kelo_dump_upload_db(0));
    EXPECT_EQ(native_text("TOC DUMP:\nHASH:|" + K + "|, ofs:4\nDB DUMP:\nFile: " + L + " ==> " + R +
                          " ofs:4, mod:1601-1-1 0:0, siz:3, uploaded at:1601-1-1 0:0\n"),
              read_file(dump()));
}

// ESC, BEL, TAB, DEL and the C1 characters (CSI among them) in a path, and a
// key field planted with a terminal's escape sequence: the log and the dump
// show each as "<U+001B>" and so on, never the character itself.
TEST_F(LogLineBreaks, PathAndKeyCannotDriveATerminal)
{
    const wstr l = W(shown("e") + "\x1B[2J\t\x07\x7F\xC2\x80\xC2\x9B"
                                  "6n\xC2\x9F");
    const std::string L = shown("e") + "<U+001B>[2J<U+0009><U+0007><U+007F><U+0080><U+009B>6n<U+009F>";
    const std::string r = "/r\x1B]0;title\x07\x01";
    const std::string R = "/r<U+001B>]0;title<U+0007><U+0001>";
    const std::string K = pair_key(l, r);

    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, l.c_str(), r.c_str()));
    clear_log();
    ASSERT_EQ(1, kelo_lookup_upload_record_l(l.c_str(), r.c_str(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(native_text("RECORD FOUND " + L + " ==> " + R + ", hash:|" + K + "| at ofs 4\n" +
                          "ERROR: kelo_get_local_file_info could not open " + L + "\n"),
              log());

    // A second TOC record whose key field holds an escape sequence and a C1
    // CSI, as a foreign writer could leave it.
    const std::string planted = "\x1B[31mred\xC2\x9B"
                                "1m\x7F";
    write_file(toc(), read_file(toc()) + toc_rec(planted, 4));
    EXPECT_EQ(0, kelo_dump_upload_db(0));
    EXPECT_EQ(native_text("TOC DUMP:\nHASH:|" + K + "|, ofs:4\nHASH:|<U+001B>[31mred<U+009B>1m<U+007F>|, ofs:4\n" +
                          "DB DUMP:\nFile: " + L + " ==> " + R +
                          " ofs:4, mod:1601-1-1 0:0, siz:3, uploaded at:1601-1-1 0:0\n"),
              read_file(dump()));
}

// The client's own line, and the system's text after a failed open, are
// written as they are: the library escapes only what it was given as a path.
TEST_F(LogLineBreaks, ClientLinesAndSystemTextStayAsPassed)
{
    const wstr line = W("mine\nERROR: mine too\r\xE2\x80\xA8\x1B[1m\t\x7F\xC2\x9B");
    EXPECT_EQ(1, kelo_write_db_logstring(line.c_str()));
    EXPECT_EQ(native_text("mine\nERROR: mine too\r\xE2\x80\xA8\x1B[1m\t\x7F\xC2\x9B\n"), log());
    clear_log();
    // No TOC file: the dump's open failure line keeps the line end of its
    // description, with the system's text on the next line.
    EXPECT_EQ(0, kelo_dump_upload_db(0));
    EXPECT_EQ(0u, log().find(native_text("ERROR: kelo_dump_upload_db: Cannot open TOC File\n:"))) << log();
}

} // namespace
