/*
 * Reads one global flag at each call, so tests can hide the cache mid-run.
 */
#include "scan_cache_seam.h"

#include "store/scan_cache.h"

bool kelo_scan_cache_hidden = false;

int kelo_scan_cache_in_use()
{
    return kelo_scan_cache_hidden ? 0 : 1;
}
