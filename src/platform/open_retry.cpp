#include "open_retry.h"

namespace {

std::uint32_t budget_left_ms = PLAT_RETRY_BUDGET_MS;

// Short at first, since a log writer holds the log for a moment only; longer
// later, since a scanner holds a file for tens of milliseconds.
const std::uint32_t first_pause_ms = 1;
const std::uint32_t longest_pause_ms = 100;

// After a refused open: sleeps and returns 1 when another try is worth it.
int pause_before_retry(std::uint32_t* pause_ms)
{
    if (budget_left_ms == 0 || !plat.last_busy()) return 0;
    std::uint32_t ms = *pause_ms < budget_left_ms ? *pause_ms : budget_left_ms;
    plat.sleep_ms(ms);
    budget_left_ms -= ms;
    *pause_ms = *pause_ms * 2 < longest_pause_ms ? *pause_ms * 2 : longest_pause_ms;
    return 1;
}

} // namespace

void plat_retry_budget_reset()
{
    budget_left_ms = PLAT_RETRY_BUDGET_MS;
}

std::uint32_t plat_retry_budget_left_ms()
{
    return budget_left_ms;
}

int plat_open_retrying(const kelo_wide* path, int mode)
{
    std::uint32_t pause_ms = first_pause_ms;
    for (;;) {
        int fd = plat.open(path, mode);
        if (fd >= 0 || !pause_before_retry(&pause_ms)) return fd;
    }
}

plat_stream* plat_stream_open_retrying(const kelo_wide* path, const kelo_wide* mode)
{
    std::uint32_t pause_ms = first_pause_ms;
    for (;;) {
        plat_stream* s = plat.stream_open(path, mode);
        if (s || !pause_before_retry(&pause_ms)) return s;
    }
}
