// The client's own log line, under the call lock.
#include "KELODesktopDB.h"
#include "log/log.h"
#include "platform/call_lock.h"

int KELO_CALL kelo_write_db_logstring(const kelo_wide* line)
{
    plat_call_lock();
    int written = kelo_log_write_string(line);
    plat_call_unlock();
    return written;
}
