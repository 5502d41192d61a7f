// The tool's interface: configuration with a result, and the store files read
// under the readers' lock, each only as far as its size when it was opened.
#include "examine.h"

#include "store/store.h"
#include "store/operations.h"
#include "store/store_lock.h"

#include "boundary/config.h"
#include "log/format.h"
#include "log/log.h"
#include "platform/platform.h"
#include "platform/utf.h"

#include <cstring>
#include <vector>

namespace {

// Opens one store file that is there. Returns 1 (a missing one is not
// present), or 0 when it cannot be opened or sized.
int open_file(int file, kelo_examine_file* f)
{
    // Zeroing leaves present at 0, so a store file that isn't there counts as opened without error
    // and readers can tell it from an empty one.
    std::memset(f, 0, sizeof *f);
    // 0 is a valid descriptor, so the zeroed field would make the closing loop in
    // kelo_with_store_files close a file that was never opened.
    f->fd = -1;
    const kelo_wide* path = kelo_store_file_path(file);
    if (!plat.exists(path)) return 1;
    return kelo_open_for_examining(path, f);
}

// The reader's own call, which takes the files read-only.
struct read_call {
    int (*with_files)(const kelo_examine_store* s, void* ctx);
    void* ctx;
};

// Adapts a reader to the work signature of kelo_with_store_files: ctx carries the real callback
// with its own ctx, and the store becomes const on the way through.
int read_files(kelo_examine_store* s, void* ctx)
{
    const read_call* c = static_cast<const read_call*>(ctx);
    return c->with_files(s, c->ctx);
}

} // namespace

kelo_result kelo_configure_quietly(const kelo_wide* dir, int log_level)
{
    // Set before the directory is checked, so the new threshold stays even when dir is refused
    // below.
    kelo_config_set_log_level(log_level);
    int set = kelo_config_set_dir(dir);
    if (set == KELO_CONFIG_NULL_DIR) return kelo_fail(KELO_EMPTY_PATH, KELO_FILE_DIR);
    if (set != KELO_CONFIG_SET) return kelo_fail(KELO_TOO_LONG, KELO_FILE_DIR);
    if (!plat.exists(dir)) return kelo_fail(KELO_MISSING, KELO_FILE_DIR);
    for (int file = 0; file < KELO_STORE_FILES; file++)
        if (plat.exists(kelo_store_file_path(file))) return kelo_ok();
    return kelo_fail(KELO_MISSING, KELO_FILE_STORE);
}

std::int64_t kelo_log_mark()
{
    int fd = plat.open(upload_log_path, PLAT_READ_ONLY | PLAT_FOLLOW_LINK);
    if (fd < 0) return 0;
    std::int64_t end = plat.seek(fd, 0, PLAT_SEEK_END);
    plat.close(fd);
    // A failed seek gives 0, the same as no log, so a later kelo_log_since starts from the
    // beginning.
    return end < 0 ? 0 : end;
}

std::string kelo_log_since(std::int64_t mark)
{
    std::string text;
    int fd = plat.open(upload_log_path, PLAT_READ_ONLY | PLAT_FOLLOW_LINK);
    if (fd < 0) return text;
    // Up to the end it has now: others may go on appending.
    std::int64_t end = plat.seek(fd, 0, PLAT_SEEK_END);
    // A log now no longer than mark, as after a truncation, gives empty text. The second seek is
    // needed because finding the end moved the position there.
    if (end > mark && plat.seek(fd, mark, PLAT_SEEK_SET) == mark) {
        text.resize(static_cast<std::size_t>(end - mark));
        // With mark 100 and end 340, 240 bytes are asked for; a short read cuts the text to what
        // arrived, a failed one empties it.
        std::int64_t n = plat.read(fd, &text[0], text.size());
        text.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    }
    plat.close(fd);
    return text;
}

const kelo_wide* kelo_file_name(int file)
{
    switch (file) {
    case KELO_FILE_DB:
        return KELO_DB_FILE_NAME;
    case KELO_FILE_TOC:
        return KELO_TOC_FILE_NAME;
    case KELO_FILE_NAMES:
        return KELO_NAMES_FILE_NAME;
    case KELO_FILE_LOG:
        return KELO_LOG_FILE_NAME;
    default:
        return KELO_DUMP_FILE_NAME;
    }
}

kelo_result kelo_with_store_files(int (*work)(kelo_examine_store* s, void* ctx), void* ctx, int* work_result)
{
    kelo_examine_store s;
    int failed = -1;
    // open_file stands first in the condition so that it runs for each file even after a failure:
    // s starts uninitialised, and the closing loop reads each fd. The test of failed keeps the
    // first failure.
    for (int file = 0; file < KELO_STORE_FILES; file++)
        if (!open_file(file, &s.file[file]) && failed < 0) failed = file;
    if (failed < 0) {
        int done = work(&s, ctx);
        if (work_result) *work_result = done;
    }
    // Looks at each fd as work left it: work may close a file itself if it then sets fd to -1, as
    // kelo_compact_commit does.
    for (kelo_examine_file& f : s.file)
        if (f.fd >= 0) plat.close(f.fd);
    return failed < 0 ? kelo_ok() : kelo_fail(KELO_CANNOT_OPEN, failed);
}

kelo_result kelo_read_store(int (*with_files)(const kelo_examine_store* s, void* ctx), void* ctx, int* work_result)
{
    int lock_fd;
    kelo_result locked = kelo_lock_store_for_reading(&lock_fd, KELO_LOCK_WAIT_MS);
    if (!kelo_is_ok(locked)) return locked;
    read_call c = {with_files, ctx};
    kelo_result result = kelo_with_store_files(read_files, &c, work_result);
    // Reached also when a file could not be opened, and only after the files are closed again.
    kelo_unlock_store(lock_fd);
    return result;
}

std::string kelo_shown_path(const std::string& utf8)
{
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t n = utf8.size();
    while (n > 0) {
        std::uint32_t c = 0;
        std::size_t k = kelo_utf8_decode(p, n, &c);
        if (k == 0) {
            // Not UTF-8: the byte by its value, so that no raw byte reaches
            // a terminal.
            static const char hex[] = "0123456789ABCDEF";
            const char form[] = {'<', '0', 'x', hex[*p >> 4], hex[*p & 0xF], '>', 0};
            out += form;
            // Steps over just the one bad byte, so decoding resumes at the next and the loop
            // always advances.
            k = 1;
        } else if (kelo_is_escaped(c)) {
            // Room for a form such as "<U+001B>": eight characters and the terminator.
            char form[9];
            kelo_escaped_form(c, form);
            out += form;
        } else {
            out.append(reinterpret_cast<const char*>(p), k);
        }
        p += k;
        n -= k;
    }
    return out;
}

void kelo_hold_log_misses()
{
    // Holds do not nest: a second one restarts the count, and one release ends both.
    kelo_log_missed.count_only = 1;
    kelo_log_missed.missed = 0;
}

std::uint64_t kelo_release_log_misses()
{
    std::uint64_t n = kelo_log_missed.missed;
    kelo_log_missed.count_only = 0;
    kelo_log_missed.missed = 0;
    return n;
}
