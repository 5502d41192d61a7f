// Placeholder replaced by the full example client.
#include "KELODesktopDB.h"
#include <cstdio>
#include <cstdlib>
int main()
{
    char* hello = desktopDBMain(1);
    std::puts(hello);
    std::free(hello);
    return 0;
}
