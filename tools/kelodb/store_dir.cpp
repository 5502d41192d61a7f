#include "store_dir.h"

#include "output.h"
#include "text.h"

#include "boundary/config.h"
#include "platform/platform.h"

int kelodb_local_arg(const kelodb_args& a, kelodb_wstr* local)
{
    if (kelodb_to_wide(a.pos[0], local)) return 1;
    kelodb_err(a.cmd->name, "LOCAL is not valid UTF-8");
    return 0;
}

int kelodb_use_dir(const kelodb_args& a, int log_level)
{
    const std::string& dir = a.dir;
    kelodb_wstr wdir;
    if (!kelodb_to_wide(dir, &wdir)) {
        kelodb_err(a.cmd->name, "the directory is not valid UTF-8");
        return 0;
    }
    if (!plat.exists(wdir.c_str())) {
        kelodb_err(a.cmd->name, "no such directory: " + dir);
        return 0;
    }
    set_upload_db_log_level(log_level);
    // Held from here to the end of the library calls the command makes.
    kelodb_hold_library_stderr();
    set_upload_db_config_dir(wdir.c_str());
    // The library keeps its previous (empty) configuration when a path does not fit.
    if (!upload_db_path[0]) {
        kelodb_err(a.cmd->name, "directory path too long: " + dir);
        return 0;
    }
    return 1;
}

std::string kelodb_db_name()
{
    return kelodb_to_utf8(KELO_DB_FILE_NAME);
}
std::string kelodb_toc_name()
{
    return kelodb_to_utf8(KELO_TOC_FILE_NAME);
}
std::string kelodb_names_name()
{
    return kelodb_to_utf8(KELO_NAMES_FILE_NAME);
}
std::string kelodb_dump_name()
{
    return kelodb_to_utf8(KELO_DUMP_FILE_NAME);
}

std::int64_t kelodb_log_mark()
{
    int fd = plat.open(upload_log_path, PLAT_READ_ONLY);
    if (fd < 0) return 0;
    std::int64_t end = plat.seek(fd, 0, PLAT_SEEK_END);
    plat.close(fd);
    return end < 0 ? 0 : end;
}

std::string kelodb_log_since(std::int64_t mark)
{
    std::string all;
    if (!kelodb_read_whole(upload_log_path, &all) || static_cast<std::int64_t>(all.size()) < mark) return std::string();
    return all.substr(static_cast<std::size_t>(mark));
}

namespace {

std::string held;

void hold_write(const char* utf8, std::size_t n)
{
    held.append(utf8, n);
}

void hold_flush() {}

} // namespace

void kelodb_hold_library_stderr()
{
    held.clear();
    plat.stderr_write = hold_write;
    plat.stderr_flush = hold_flush;
}

int kelodb_release_library_stderr(const char* cmd)
{
    plat.stderr_write = plat_os.stderr_write;
    plat.stderr_flush = plat_os.stderr_flush;
    if (held.empty()) return 0;
    held.clear();
    // With a directory configured, the library turns to stderr only when
    // its log cannot be opened; ask the system why.
    std::string why;
    plat_stream* f = plat.stream_open(upload_log_path, KELO_W("a"));
    if (f) {
        plat.stream_close(f);
    } else {
        kelo_wide* text = plat.last_error_text();
        if (text) why = ": " + kelodb_to_utf8(text);
        plat.release_error_text(text);
    }
    kelodb_warn(cmd, "the library could not write its log " + kelodb_to_utf8(upload_log_path) + why);
    return 1;
}

int kelodb_read_whole(const kelo_wide* path, std::string* out)
{
    out->clear();
    if (!plat.exists(path)) return 0;
    int fd = plat.open(path, PLAT_READ_ONLY);
    if (fd < 0) return 0;
    char buf[65536];
    int ok = 1;
    for (;;) {
        std::int64_t n = plat.read(fd, buf, sizeof buf);
        if (n < 0) ok = 0;
        if (n <= 0) break;
        out->append(buf, static_cast<std::size_t>(n));
    }
    plat.close(fd);
    return ok;
}
