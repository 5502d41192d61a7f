/*
 * Binds the client to the DLL at run time: each export is looked up by its decorated name and
 * stored in the caller's table. Missing names are gathered into one string, so a single run
 * reports them all, and an empty result means every pointer was set.
 */
#include "loader.h"

#include <windows.h>

#include <filesystem>

namespace {

// F is deduced from the table field, so each address is cast to that field's own signature. A
// missing export leaves the field null.
template <class F> void find(HMODULE lib, const char* name, F* out, std::string* err)
{
    *out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
    if (!*out) *err += std::string("missing ") + name + "; ";
}

} // namespace

// Entry points are found by the names a client built with Microsoft's
// compiler imports.
std::string load_kelo(const char* path, kelo_entry_points* ep)
{
    // The path is read as UTF-8, so non-ASCII directories do not depend on the active code page.
    HMODULE lib = LoadLibraryW(std::filesystem::u8path(path).wstring().c_str());
    if (!lib) return "LoadLibraryW failed: " + std::to_string(GetLastError());
    std::string err;
    find(lib, "?set_upload_db_config_dir@@YAHPEB_W@Z", &ep->set_upload_db_config_dir, &err);
    find(lib, "?set_upload_db_log_level@@YAHH@Z", &ep->set_upload_db_log_level, &err);
    find(lib, "?kelo_write_db_logstring@@YAHPEB_W@Z", &ep->kelo_write_db_logstring, &err);
    find(lib, "?kelo_save_upload_record_for@@YAH_K0000PEB_WPEBD@Z", &ep->kelo_save_upload_record_for, &err);
    find(lib, "?kelo_lookup_upload_record_l@@YAHPEB_WPEBDPEA_K222@Z", &ep->kelo_lookup_upload_record_l, &err);
    find(lib, "?kelo_dump_upload_db@@YAHH@Z", &ep->kelo_dump_upload_db, &err);
    find(lib, "?desktopDBMain@@YAPEADH@Z", &ep->desktopDBMain, &err);
    return err;
}
