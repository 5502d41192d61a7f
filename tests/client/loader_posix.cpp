/*
 * Looks up each entry point by its mangled name and gathers the missing ones into one message, so
 * a single run reports them all.
 */
#include "loader.h"

#include <dlfcn.h>

namespace {

template <class F> bool find(void* lib, const char* name, F* out, std::string* err)
{
    *out = reinterpret_cast<F>(dlsym(lib, name));
    if (!*out) *err += std::string("missing ") + name + "; ";
    return *out != nullptr;
}

} // namespace

std::string load_kelo(const char* path, kelo_entry_points* ep)
{
    // RTLD_NOW makes unresolved functions fail here, not at first call; the handle stays open,
    // which keeps ep's pointers valid.
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return dlerror();
    std::string err;
    find(lib, "_Z24set_upload_db_config_dirPKDs", &ep->set_upload_db_config_dir, &err);
    find(lib, "_Z23set_upload_db_log_leveli", &ep->set_upload_db_log_level, &err);
    find(lib, "_Z23kelo_write_db_logstringPKDs", &ep->kelo_write_db_logstring, &err);
    // Each m means unsigned long, so the name matches only where std::uint64_t is that type.
    find(lib, "_Z27kelo_save_upload_record_formmmmmPKDsPKc", &ep->kelo_save_upload_record_for, &err);
    find(lib, "_Z27kelo_lookup_upload_record_lPKDsPKcPmS3_S3_S3_", &ep->kelo_lookup_upload_record_l, &err);
    find(lib, "_Z19kelo_dump_upload_dbi", &ep->kelo_dump_upload_db, &err);
    find(lib, "_Z13desktopDBMaini", &ep->desktopDBMain, &err);
    return err;
}
