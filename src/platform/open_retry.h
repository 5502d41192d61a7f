// Opens that another program refused for a moment (a virus scanner, a backup
// copy, another process writing the log) are tried again after a growing
// pause. All opens of one library call draw on one budget of waiting, so that
// a call that holds the store lock while it waits lets go long before other
// processes' lock waits run out.
#ifndef KELO_OPEN_RETRY_H
#define KELO_OPEN_RETRY_H

#include "platform.h"

#include <cstdint>

// The waiting one call may do in all, whatever the number of its opens.
const std::uint32_t PLAT_RETRY_BUDGET_MS = 1000;

// Gives the calling library call its whole budget; the call lock does it.
void plat_retry_budget_reset();

// The waiting the calling library call has left, in milliseconds.
std::uint32_t plat_retry_budget_left_ms();

// As plat.open and plat.stream_open, each try through `plat`, tried again
// while the system says the file is held (plat.last_busy) and budget is
// left. A final failure leaves that try's error in place.
int plat_open_retrying(const kelo_wide* path, int mode);
plat_stream* plat_stream_open_retrying(const kelo_wide* path, const kelo_wide* mode);

#endif
