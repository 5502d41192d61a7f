// The call lock as a slim reader/writer lock, taken exclusively; it is
// initialised statically, so no call can come before it exists.
#include "call_lock.h"
#include "open_retry.h"

#include <windows.h>

namespace {

SRWLOCK call_lock = SRWLOCK_INIT;

} // namespace

void plat_call_lock()
{
    AcquireSRWLockExclusive(&call_lock);
    plat_retry_budget_reset();
}

void plat_call_unlock()
{
    ReleaseSRWLockExclusive(&call_lock);
}
