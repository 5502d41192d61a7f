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
    const std::string& dir = a.values.at("--dir");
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
