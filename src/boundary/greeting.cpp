#include "KELODesktopDB.h"
#include "platform/call_lock.h"
#include "platform/platform.h"

#include <cstdio>

namespace {

char* greeting(int arg)
{
    // The client releases it with its own runtime: the platform knows which
    // heap that is.
    char* buf = static_cast<char*>(plat.client_alloc(1024));
    if (buf) std::snprintf(buf, 1024, "Hello KELO Desktop World, arg:%d", arg);
    return buf;
}

} // namespace

char* KELO_CALL desktopDBMain(int arg)
{
    plat_call_lock();
    char* hello = greeting(arg);
    plat_call_unlock();
    return hello;
}
