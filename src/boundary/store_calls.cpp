// The store's three entry points: each holds the call lock around the
// store's own operation, local-file query and store-lock wait included.
#include "KELODesktopDB.h"
#include "platform/call_lock.h"
#include "store/operations.h"

// The store's result is reduced to the int that kelo_is_ok gives, so the caller learns whether the
// save succeeded but not which failure stopped it.
int KELO_CALL kelo_save_upload_record_for(std::uint64_t upload_time, std::uint64_t mod_time, std::uint64_t file_size,
                                          std::uint64_t aux1, std::uint64_t aux2, const kelo_wide* local_path,
                                          const char* remote_path)
{
    plat_call_lock();
    int saved = kelo_is_ok(
        kelo_store_save(upload_time, mod_time, file_size, aux1, aux2, local_path, remote_path, KELO_LOCK_WAIT_MS));
    plat_call_unlock();
    return saved;
}

// The four output pointers go to the store unchanged, and the store does any writing to them while
// the call lock is still held.
int KELO_CALL kelo_lookup_upload_record_l(const kelo_wide* local_path, const char* remote_path, std::uint64_t* mod_time,
                                          std::uint64_t* aux1, std::uint64_t* cur_size, std::uint64_t* cur_mod_time)
{
    plat_call_lock();
    int found = kelo_is_ok(
        kelo_store_lookup(local_path, remote_path, mod_time, aux1, cur_size, cur_mod_time, KELO_LOCK_WAIT_MS));
    plat_call_unlock();
    return found;
}

int KELO_CALL kelo_dump_upload_db(int)
{
    plat_call_lock();
    // The outcome is dropped and the entry point's own argument is unnamed, so the caller gets 0
    // whatever happened.
    kelo_store_dump(nullptr, nullptr, KELO_LOCK_WAIT_MS);
    plat_call_unlock();
    return 0;
}
