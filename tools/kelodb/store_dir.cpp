/*
 * Points the library at a command's directory and puts the failures that follow into words.
 * kelodb_use_dir has to run first: it leaves the directory and the log's path in two strings
 * shared by the whole file, which kelodb_release_library_stderr and system_reason read later. To
 * find the system's reason for a failure, those two repeat the open or the read through plat and
 * pick up the error it leaves.
 */
#include "store_dir.h"

#include "output.h"
#include "text.h"

#include "platform/platform.h"
#include "maintenance/examine.h"

#include <vector>

int kelodb_local_arg(const kelodb_args& a, kelodb_wstr* local)
{
    if (kelodb_to_wide(a.pos[0], local)) return 1;
    kelodb_err(a.cmd->name, "LOCAL is not valid UTF-8");
    return 0;
}

namespace {

kelodb_wstr held_log_path;
kelodb_wstr used_dir;

} // namespace

int kelodb_release_library_stderr(const char* cmd)
{
    if (kelo_release_log_misses() == 0) return 0;
    // With a directory configured, the library turns to stderr only when
    // its log cannot be opened; ask the system why.
    std::string why;
    // Append mode leaves the log's present content alone. When the open fails, the error text is
    // fetched before another call can replace it; when it succeeds this time, the warning goes out
    // without a reason.
    plat_stream* f = plat.stream_open(held_log_path.c_str(), KELO_W("a"));
    if (f) {
        plat.stream_close(f);
    } else {
        kelo_wide* text = plat.last_error_text();
        if (text) why = ": " + kelodb_to_utf8(text);
        plat.release_error_text(text);
    }
    kelodb_warn(cmd,
                "the library could not write its log " + kelo_shown_path(kelodb_to_utf8(held_log_path.c_str())) + why);
    return 1;
}

int kelodb_use_dir(const kelodb_args& a, int log_level, int needs_store)
{
    const std::string& dir = a.dir;
    kelodb_wstr wdir;
    if (!kelodb_to_wide(dir, &wdir)) {
        kelodb_err(a.cmd->name, "the directory is not valid UTF-8");
        return 0;
    }
    // Held from here to the end of the library calls the command makes.
    kelo_hold_log_misses();
    // Both paths are stored before the configure call, so the functions that word failures have
    // them even when that call fails.
    held_log_path = wdir + plat.separator + kelo_file_name(KELO_FILE_LOG);
    used_dir = wdir;
    kelo_result r = kelo_configure_quietly(wdir.c_str(), log_level);
    if (kelo_is_ok(r)) return 1;
    // The file is tested before the code: a result naming the store as a whole means the directory
    // holds none of its files, which a caller passing needs_store 0 accepts. That leaves
    // KELO_MISSING below to mean the directory itself.
    if (r.file == KELO_FILE_STORE) {
        if (!needs_store) return 1;
        kelodb_err(a.cmd->name, "no store here: " + kelo_shown_path(dir) + " holds no " +
                                    kelodb_file_name(KELO_FILE_DB) + ", " + kelodb_file_name(KELO_FILE_TOC) + " or " +
                                    kelodb_file_name(KELO_FILE_NAMES));
    } else if (r.code == KELO_MISSING) {
        kelodb_err(a.cmd->name, "no such directory: " + kelo_shown_path(dir));
    } else {
        kelodb_err(a.cmd->name, "directory path too long: " + kelo_shown_path(dir));
    }
    return 0;
}

namespace {

const char* const lock_refused =
    "the store's lock could not be taken: another process is holding it, or the system refused it";

std::string named(int file)
{
    switch (file) {
    case KELO_FILE_DIR:
        return "the directory";
    case KELO_FILE_STORE:
        return "the store";
    case KELO_FILE_NONE:
        return "a file";
    default:
        return kelodb_file_name(file);
    }
}

} // namespace

int kelodb_lock_refused(const char* cmd, kelo_result r)
{
    if (r.code != KELO_BUSY) return 0;
    kelodb_err(cmd, lock_refused);
    return 1;
}

namespace {
std::string system_reason(int file, int mode, int read);
} // namespace

// A busy lock gets the fixed refusal sentence alone, without more. For any other result the DB
// file is opened again read-write, because a read-only attempt could succeed and give no reason.
void kelodb_cannot_lock(const char* cmd, kelo_result r, const std::string& more)
{
    // The exclusive lock needs the DB file open for writing.
    if (!kelodb_lock_refused(cmd, r))
        kelodb_err(cmd, "the store cannot be locked: " + kelodb_file_name(KELO_FILE_DB) +
                            " cannot be opened for writing" + system_reason(KELO_FILE_DB, PLAT_READ_WRITE, 0) + more);
}

std::string kelodb_why(kelo_result r)
{
    switch (r.code) {
    case KELO_OK:
        return "done";
    case KELO_MISSING:
        return named(r.file) + " is not there";
    case KELO_BUSY:
        return lock_refused;
    case KELO_CANNOT_LOCK:
        return "the store cannot be locked: " + kelodb_file_name(KELO_FILE_DB) + " cannot be opened";
    case KELO_CANNOT_OPEN:
        return named(r.file) + " cannot be opened";
    case KELO_CANNOT_READ:
        return named(r.file) + " could not be read";
    case KELO_CANNOT_WRITE:
        return "writing " + named(r.file) + " failed";
    case KELO_DAMAGED:
        return named(r.file) + " is damaged";
    case KELO_FULL:
        return named(r.file) + " is full";
    case KELO_TOO_LONG:
        return "a path is too long";
    case KELO_EMPTY_PATH:
        return "a path is empty";
    case KELO_NO_KEY:
        return "no record key can be made of the paths";
    // Every code without a case above ends up with this sentence, so a code added to kelo_result
    // needs its own case here.
    default:
        return "the pair's record key is another pair's in " + named(r.file);
    }
}

std::string kelodb_file_name(int file)
{
    return kelodb_to_utf8(kelo_file_name(file));
}

namespace {

// The system's words for its last error, as ": words", or "".
std::string system_words()
{
    kelo_wide* text = plat.last_error_text();
    std::string words = text ? kelodb_to_utf8(text) : std::string();
    plat.release_error_text(text);
    // Trailing line ends, spaces and full stops go, so that the words fit inside a longer message:
    // "Access is denied.\r\n" becomes ": Access is denied".
    while (!words.empty() &&
           (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
        words.pop_back();
    return words.empty() ? words : ": " + words;
}

// Why the system refuses the store file now: its open in mode, or with
// read, the first read that fails. "" when nothing fails any more.
std::string system_reason(int file, int mode, int read)
{
    // A number outside the store files' range has no single path to try, so the message goes
    // without a reason.
    if (file < 0 || file >= KELO_STORE_FILES) return "";
    kelodb_wstr path = used_dir + plat.separator + kelo_file_name(file);
    int fd = plat.open(path.c_str(), mode);
    if (fd < 0) return system_words();
    std::string why;
    std::vector<unsigned char> block(65536);
    // With read set, the loop moves on by what each pread returned until it gives 0 at the end of
    // the file or a negative value on failure. With read 0 it never runs, n stays 0 and only the
    // open is tested.
    std::int64_t at = 0, n = 0;
    while (read && (n = plat.pread(fd, block.data(), block.size(), at)) > 0) at += n;
    // Asked before plat.close, which could replace the last error.
    if (n < 0) why = system_words();
    plat.close(fd);
    return why;
}

} // namespace

std::string kelodb_last_system_words()
{
    return system_words();
}

std::string kelodb_cannot_open(int file)
{
    return "cannot open " + named(file) + system_reason(file, PLAT_READ_ONLY, 0);
}

std::string kelodb_cannot_read(int file)
{
    return "cannot read " + named(file) + system_reason(file, PLAT_READ_ONLY, 1);
}

std::int64_t kelodb_log_mark()
{
    return kelo_log_mark();
}

std::string kelodb_log_since(std::int64_t mark)
{
    return kelo_log_since(mark);
}
