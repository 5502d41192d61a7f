#include "KELODesktopDB.h"
#include "platform/call_lock.h"

#include <cstdio>
#include <cstdlib>

namespace {

char* greeting(int arg)
{
    char* buf = static_cast<char*>(std::calloc(1024, 1));
    if (buf) std::snprintf(buf, 1024, "Hello KELO Desktop World, arg:%d", arg);
    return buf;
}

} // namespace

char* desktopDBMain(int arg)
{
    plat_call_lock();
    char* hello = greeting(arg);
    plat_call_unlock();
    return hello;
}
