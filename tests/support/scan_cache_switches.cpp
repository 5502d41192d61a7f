/*
 * Empties both scan caches, turns their answers off or on through the fault layer, and adds up the
 * memory they have reserved.
 */
#include "scan_cache_switches.h"

#include "fault.h"
#include "store/scan_cache_state.h"

#include <initializer_list>

using namespace kelo_scan;

void kelo_scan_cache_switch(int on)
{
    forget(&toc_cache);
    forget(&names_cache);
    fault_hide_scan_cache(!on);
}

std::size_t kelo_scan_cache_bytes()
{
    std::size_t n = 0;
    // Capacities are summed, not sizes, so reserved but unused room counts too.
    for (const file_cache* c : {&toc_cache, &names_cache})
        n += c->path.capacity() * sizeof(kelo_wide) + c->invalid.capacity() * sizeof(std::int32_t) +
             c->slots.capacity() * sizeof(key_slot);
    return n;
}
