// The call lock as a pthread mutex, initialised statically so that no call
// can come before it exists.
#include "call_lock.h"
#include "open_retry.h"

#include <pthread.h>

namespace {

pthread_mutex_t call_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t fork_handlers = PTHREAD_ONCE_INIT;

// A forked child has only the thread that forked. Had another thread held
// the lock at that moment, it would stay held in the child for good, over
// state that thread left half-changed. So fork waits for the running call
// to end, and parent and child both go on with the lock free.
void before_fork()
{
    pthread_mutex_lock(&call_mutex);
}

void after_fork()
{
    pthread_mutex_unlock(&call_mutex);
}

void install_fork_handlers()
{
    pthread_atfork(before_fork, after_fork, after_fork);
}

} // namespace

void plat_call_lock()
{
    pthread_once(&fork_handlers, install_fork_handlers);
    pthread_mutex_lock(&call_mutex);
    plat_retry_budget_reset();
}

void plat_call_unlock()
{
    pthread_mutex_unlock(&call_mutex);
}
