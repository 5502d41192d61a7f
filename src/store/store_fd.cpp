/*
 * The struct copies freely, so taking and closing both set the old holder's fd to -1, and closing
 * that holder again just returns 1.
 */
#include "store_fd.h"

#include "platform/platform.h"
#include "store.h"

kelo_store_fd kelo_store_fd_of(int fd, const kelo_wide* path, int written)
{
    kelo_store_fd f;
    f.fd = fd;
    f.writable = written;
    f.written = written;
    f.path = path;
    return f;
}

kelo_store_fd kelo_store_fd_take(kelo_store_fd* from)
{
    kelo_store_fd f = *from;
    from->fd = -1;
    return f;
}

int kelo_store_fd_close(kelo_store_fd* f)
{
    int fd = f->fd;
    f->fd = -1;
    if (fd < 0) return 1;
    if (f->written) return kelo_close_written(fd, f->path);
    plat.close(fd);
    return 1;
}
