// The scan cache's test switches. They live with the tests, out of the
// shipped library: a client has no business turning the cache off. The
// cache is kept from answering through its seam (scan_cache_seam.h).
#ifndef KELO_SCAN_CACHE_SWITCHES_H
#define KELO_SCAN_CACHE_SWITCHES_H

#include <cstddef>

// 0 switches the cache off (every call scans from the start) and forgets
// what it held; 1 switches it on again.
void kelo_scan_cache_switch(int on);

// Bytes of memory the cache holds now.
std::size_t kelo_scan_cache_bytes();

#endif
