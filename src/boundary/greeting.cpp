#include "KELODesktopDB.h"

#include "platform/platform.h"

#include <cstdio>

char* desktopDBMain(int arg)
{
    // The client releases it with its own runtime: the platform knows which
    // heap that is.
    char* buf = static_cast<char*>(plat.client_alloc(1024));
    if (buf) std::snprintf(buf, 1024, "Hello KELO Desktop World, arg:%d", arg);
    return buf;
}
