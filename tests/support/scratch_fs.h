// A small file system of a test's own, to fill up for real, where the
// machine allows mounting one.
#ifndef KELO_TEST_SCRATCH_FS_H
#define KELO_TEST_SCRATCH_FS_H

#include <cstddef>
#include <filesystem>
#include <string>

// Mounts a file system of `bytes` on dir (created when missing). Returns 1
// when mounted; else 0 with the reason in *why.
int mount_scratch_fs(const std::filesystem::path& dir, std::size_t bytes, std::string* why);
void unmount_scratch_fs(const std::filesystem::path& dir);
// Gives the file system mounted on dir a new size. Returns 1 when done; else
// 0 with the reason in *why.
int resize_scratch_fs(const std::filesystem::path& dir, std::size_t bytes, std::string* why);

// Makes p a device node that takes writes and fails them as a full disk
// does (/dev/full's own), where the system allows making one. Returns 1 when
// made; else 0 with the reason in *why.
int make_full_device(const std::filesystem::path& p, std::string* why);

// Unmounts when the test ends, however it ends.
struct scratch_fs_guard {
    std::filesystem::path dir;
    ~scratch_fs_guard() { unmount_scratch_fs(dir); }
};

#endif
