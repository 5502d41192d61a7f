// A store file's descriptor together with the duty to close it: whoever
// holds the struct closes it, once, with kelo_store_fd_close; handing it on
// is handing on that duty.
#ifndef KELO_STORE_FD_H
#define KELO_STORE_FD_H

#include "KELODesktopDB.h"

struct kelo_store_fd {
    int fd;                // a descriptor, or negative: none (an opener's answer)
    int writable;          // open for writing
    int written;           // the call writes through it: its close is checked
    const kelo_wide* path; // the store file it is open on
};

// fd, open on the store file at path, written through (and so writable)
// or only read.
kelo_store_fd kelo_store_fd_of(int fd, const kelo_wide* path, int written);

// Takes over from's descriptor: from holds none after it.
kelo_store_fd kelo_store_fd_take(kelo_store_fd* from);

// Closes f's descriptor, if it holds one; f holds none after it. Returns
// 1, or 0 when the system reported a failure at the close of a file
// written through (logged): what was written may be lost.
int kelo_store_fd_close(kelo_store_fd* f);

#endif
