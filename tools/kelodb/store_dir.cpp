#include "store_dir.h"

#include "output.h"
#include "text.h"

#include "store/inspect.h"

int kelodb_local_arg(const kelodb_args& a, kelodb_wstr* local)
{
    if (kelodb_to_wide(a.pos[0], local)) return 1;
    kelodb_err(a.cmd->name, "LOCAL is not valid UTF-8");
    return 0;
}

int kelodb_use_dir(const kelodb_args& a, int log_level, int needs_store)
{
    const std::string& dir = a.values.at("--dir");
    kelodb_wstr wdir;
    if (!kelodb_to_wide(dir, &wdir)) {
        kelodb_err(a.cmd->name, "the directory is not valid UTF-8");
        return 0;
    }
    switch (kelo_inspect_configure(wdir.c_str(), log_level)) {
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
    if (!kelo_inspect_lock_failed()) return 0;
    kelodb_err(cmd, "the store's lock could not be taken: another process is holding it, or the system refused it");
    return 1;
}

std::string kelodb_file_name(int file)
{
    return kelodb_to_utf8(kelo_inspect_file_name(file));
}

std::int64_t kelodb_log_mark()
{
    return kelo_inspect_log_mark();
}

std::string kelodb_log_since(std::int64_t mark)
{
    return kelo_inspect_log_since(mark);
}
