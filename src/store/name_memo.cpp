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

namespace {

// The record at pos, kept in the memo (read through the save's descriptor
// when it is not there yet).
const unsigned char* memo_read(std::int64_t pos, std::int64_t* n)
{
    for (const name_memo& m : memo)
        if (m.pos == pos) {
            *n = m.n;
            return m.bytes;
        }
    // Read straight into the memory that keeps it.
    name_memo* m = &memo[memo_next];
    *n = plat.pread(memo_fd, m->bytes, NAME_RECORD_SIZE, pos);
    std::size_t got = *n > 0 ? static_cast<std::size_t>(*n) : 0;
    if (got < NAME_RECORD_SIZE) std::memset(m->bytes + got, 0, NAME_RECORD_SIZE - got);
    // A read that failed may succeed when tried again: only what was read is kept.
    m->pos = *n >= 0 ? pos : -1;
    m->n = *n;
    if (*n >= 0) memo_next = 1 - memo_next;
    return m->bytes;
}

} // namespace

const unsigned char* kelo_read_name_record(int fd, std::int64_t pos, unsigned char* scratch, std::int64_t* n)
{
    if (fd >= 0 && fd == memo_fd) return memo_read(pos, n);
    *n = plat.pread(fd, scratch, NAME_RECORD_SIZE, pos);
    std::size_t got = *n > 0 ? static_cast<std::size_t>(*n) : 0;
    if (got < NAME_RECORD_SIZE) std::memset(scratch + got, 0, NAME_RECORD_SIZE - got);
    return scratch;
}

std::int64_t kelo_read_name_head(int fd, std::int64_t pos, name_head* out)
{
    if (fd >= 0 && fd == memo_fd) {
        // A save checks the text of the records it reads too: they are read
        // whole, once, into the memory that keeps them.
        std::int64_t n;
        const unsigned char* bytes = memo_read(pos, &n);
        std::memcpy(out->head, bytes, sizeof out->head);
        std::memcpy(out->id2, bytes + NR_ID2, sizeof out->id2);
        return n;
    }
    std::memset(out, 0, sizeof *out);
    std::int64_t n = plat.pread(fd, out->head, sizeof out->head, pos);
    // The last word lies in the file only when the whole record does.
    if (n == static_cast<std::int64_t>(sizeof out->head)) {
        std::int64_t tail = plat.pread(fd, out->id2, sizeof out->id2, pos + static_cast<std::int64_t>(NR_ID2));
        if (tail < 0)
            n = -1;
        else if (tail == static_cast<std::int64_t>(sizeof out->id2))
            n = static_cast<std::int64_t>(NAME_RECORD_SIZE);
        else
            std::memset(out->id2, 0, sizeof out->id2);
    }
    if (n < 0) std::memset(out, 0, sizeof *out);
    return n;
}
