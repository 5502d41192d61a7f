// Alone in its file: the tests' build puts its own in its place.
#include "scan_cache.h"

int kelo_scan_cache_in_use()
{
    return 1;
}
