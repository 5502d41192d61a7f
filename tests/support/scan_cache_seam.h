// The tests' side of the scan cache's seam: their kelo_scan_cache_in_use
// (scan_cache_seam.cpp, compiled into each test program, so that the
// library's own is never linked there) answers 0 while this is set.
#ifndef KELO_SCAN_CACHE_SEAM_H
#define KELO_SCAN_CACHE_SEAM_H

extern bool kelo_scan_cache_hidden;

#endif
