// The two configuration entry points: the call lock, the configuration
// leaf's setter, and the report of what it did.
#include "KELODesktopDB.h"
#include "config.h"

#include "log/log.h"
#include "platform/call_lock.h"

namespace {

void report(int result)
{
    if (result == KELO_CONFIG_SET)
        kelo_write_db_log(0, KELO_W("Config Dir Set up: %s\n"), config_dir);
    else if (result == KELO_CONFIG_NULL_DIR)
        kelo_write_db_log(0, KELO_W("ERROR: set_upload_db_config_dir: NULL directory, configuration unchanged\n"));
    else
        kelo_write_db_log(0, KELO_W("ERROR: set_upload_db_config_dir: directory too long, configuration unchanged\n"));
}

} // namespace

int KELO_CALL set_upload_db_config_dir(const kelo_wide* dir)
{
    plat_call_lock();
    int result = kelo_config_set_dir(dir);
    if (result == KELO_CONFIG_SET) kelo_log_forget_held();
    report(result);
    plat_call_unlock();
    return 0;
}

int KELO_CALL set_upload_db_log_level(int level)
{
    plat_call_lock();
    kelo_config_set_log_level(level);
    plat_call_unlock();
    return level;
}
