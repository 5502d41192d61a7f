/*
 * Fills the scratch file system's place on Windows: each call that can give a reason returns 0
 * with one in *why, and unmounting does nothing.
 */
#include "scratch_fs.h"

int mount_scratch_fs(const std::filesystem::path&, std::size_t, std::string* why)
{
    *why = "Windows has no small file system to mount for a test";
    return 0;
}

int resize_scratch_fs(const std::filesystem::path&, std::size_t, std::string* why)
{
    *why = "Windows has no small file system to mount for a test";
    return 0;
}

void unmount_scratch_fs(const std::filesystem::path&) {}

int make_full_device(const std::filesystem::path&, std::string* why)
{
    *why = "Windows has no device that fails writes as a full disk";
    return 0;
}
