#include "KELODesktopDB.h"

#include <cstdio>
#include <cstdlib>

char* desktopDBMain(int arg)
{
    char* buf = static_cast<char*>(std::calloc(1024, 1));
    if (buf) std::snprintf(buf, 1024, "Hello KELO Desktop World, arg:%d", arg);
    return buf;
}
