/*
 * Mounts, resizes and unmounts a size-limited tmpfs and makes a device node by direct system
 * calls; a refused call comes back as 0 with the errno text in *why, except for unmounting, which
 * reports nothing.
 */
#include "scratch_fs.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

int mount_scratch_fs(const std::filesystem::path& dir, std::size_t bytes, std::string* why)
{
    std::filesystem::create_directories(dir);
    std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) return 1;
    *why = std::string("mounting a tmpfs is not allowed here: ") + std::strerror(errno);
    return 0;
}

int resize_scratch_fs(const std::filesystem::path& dir, std::size_t bytes, std::string* why)
{
    std::string options = "size=" + std::to_string(bytes);
    // MS_REMOUNT changes the limit of the tmpfs already on dir and keeps the files in it.
    if (mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) == 0) return 1;
    *why = std::string("cannot resize the tmpfs: ") + std::strerror(errno);
    return 0;
}

void unmount_scratch_fs(const std::filesystem::path& dir)
{
    // MNT_DETACH takes the mount off the tree even while a file in it is open.
    umount2(dir.c_str(), MNT_DETACH);
}

int make_full_device(const std::filesystem::path& p, std::string* why)
{
    if (mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) return 1;
    *why = std::string("making a device node is not allowed here: ") + std::strerror(errno);
    return 0;
}
