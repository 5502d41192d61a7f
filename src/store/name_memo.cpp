// The name records a save has read through its names descriptor, kept for
// the call's later checks of the same records.
#include "store.h"

#include "platform/platform.h"

#include <cstring>

namespace {

// Name records read whole through a save's names descriptor, for its later
// checks of the same records to take instead of reading them again.
struct name_memo {
    std::int64_t pos; // -1: none
    std::int64_t n;
    unsigned char bytes[NAME_RECORD_SIZE];
};
name_memo memo[2] = {{-1, 0, {}}, {-1, 0, {}}};
int memo_fd = -1;
int memo_next = 0;

} // namespace

void kelo_name_memo_clear()
{
    memo[0].pos = memo[1].pos = -1;
}

void kelo_name_memo_begin(int names_fd)
{
    kelo_name_memo_clear();
    memo_fd = names_fd;
}

void kelo_name_memo_end()
{
    kelo_name_memo_clear();
    memo_fd = -1;
}

const unsigned char* kelo_read_name_record(int fd, std::int64_t pos, unsigned char* scratch, std::int64_t* n)
{
    int memo_on = fd >= 0 && fd == memo_fd;
    if (memo_on)
        for (const name_memo& m : memo)
            if (m.pos == pos) {
                *n = m.n;
                return m.bytes;
            }
    // Read straight into the memory that keeps it.
    name_memo* m = memo_on ? &memo[memo_next] : nullptr;
    unsigned char* buf = m ? m->bytes : scratch;
    *n = plat.pread(fd, buf, NAME_RECORD_SIZE, pos);
    std::size_t got = *n > 0 ? static_cast<std::size_t>(*n) : 0;
    if (got < NAME_RECORD_SIZE) std::memset(buf + got, 0, NAME_RECORD_SIZE - got);
    if (!m) return buf;
    // A read that failed may succeed when tried again: only what was read is kept.
    m->pos = *n >= 0 ? pos : -1;
    m->n = *n;
    if (*n >= 0) memo_next = 1 - memo_next;
    return buf;
}
