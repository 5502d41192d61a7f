#include "store_dir.h"

#include "output.h"
#include "text.h"

#include "platform/platform.h"
#include "store/examine.h"

int kelodb_local_arg(const kelodb_args& a, kelodb_wstr* local)
{
    if (kelodb_to_wide(a.pos[0], local)) return 1;
    kelodb_err(a.cmd->name, "LOCAL is not valid UTF-8");
    return 0;
}

namespace {

std::string held;
kelodb_wstr held_log_path;

void hold_write(const char* utf8, std::size_t n)
{
    held.append(utf8, n);
}

void hold_flush() {}

void hold_library_stderr()
{
    held.clear();
    plat.stderr_write = hold_write;
    plat.stderr_flush = hold_flush;
}

} // namespace

int kelodb_release_library_stderr(const char* cmd)
{
    plat.stderr_write = plat_os.stderr_write;
    plat.stderr_flush = plat_os.stderr_flush;
    if (held.empty()) return 0;
    held.clear();
    // With a directory configured, the library turns to stderr only when
    // its log cannot be opened; ask the system why.
    std::string why;
    plat_stream* f = plat.stream_open(held_log_path.c_str(), KELO_W("a"));
    if (f) {
        plat.stream_close(f);
    } else {
        kelo_wide* text = plat.last_error_text();
        if (text) why = ": " + kelodb_to_utf8(text);
        plat.release_error_text(text);
    }
    kelodb_warn(cmd, "the library could not write its log " + kelodb_to_utf8(held_log_path.c_str()) + why);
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
    hold_library_stderr();
    held_log_path = wdir + plat.separator + kelo_examine_file_name(KELO_FILE_LOG);
    switch (kelo_examine_configure(wdir.c_str(), log_level)) {
    case KELO_DIR_REFUSED:
        kelodb_err(a.cmd->name, "directory path too long: " + dir);
        return 0;
    case KELO_DIR_MISSING:
        kelodb_err(a.cmd->name, "no such directory: " + dir);
        return 0;
    case KELO_DIR_NO_STORE:
        if (!needs_store) return 1;
        kelodb_err(a.cmd->name, "no store here: " + dir + " holds no " + kelodb_file_name(KELO_FILE_DB) + ", " +
                                    kelodb_file_name(KELO_FILE_TOC) + " or " + kelodb_file_name(KELO_FILE_NAMES));
        return 0;
    default:
        return 1;
    }
}

int kelodb_lock_refused(const char* cmd)
{
    if (!kelo_examine_lock_failed()) return 0;
    kelodb_err(cmd, "the store's lock could not be taken: another process is holding it, or the system refused it");
    return 1;
}

void kelodb_cannot_lock(const char* cmd, const std::string& more)
{
    // The exclusive lock needs the DB file open for writing.
    if (!kelodb_lock_refused(cmd))
        kelodb_err(cmd, "the store cannot be locked: " + kelodb_file_name(KELO_FILE_DB) +
                            " cannot be opened for writing" + more);
}

std::string kelodb_file_name(int file)
{
    return kelodb_to_utf8(kelo_examine_file_name(file));
}

std::int64_t kelodb_log_mark()
{
    return kelo_examine_log_mark();
}

std::string kelodb_log_since(std::int64_t mark)
{
    return kelo_examine_log_since(mark);
}
