// The folders and files that repairs leave beside a store: the backup
// folders, and what a repair killed mid-way left (a ".partial" backup
// folder, the new TOC file before its rename).
#ifndef KELODB_BACKUPS_H
#define KELODB_BACKUPS_H

#include <cstdint>
#include <string>
#include <vector>

// Every backup folder's name begins so.
extern const char* const KELODB_BACKUP_PREFIX;

struct kelodb_backup {
    std::string name;  // the folder's name
    std::int64_t size; // the bytes of the files in it
};

// The whole backup folders of the directory dir (UTF-8), by name.
std::vector<kelodb_backup> kelodb_backups(const std::string& dir);

// The leftovers of killed repairs in dir, by name.
std::vector<std::string> kelodb_leftovers(const std::string& dir);

// Removes one leftover (a ".partial" folder with the store files in it, or
// the new TOC file). Returns 1, or 0 when it is still there.
int kelodb_remove_leftover(const std::string& dir, const std::string& name);

// Removes the file (or link) name in dir that a run of this process made;
// a folder of that name is left alone. 1 when nothing is there any more.
int kelodb_remove_new_file(const std::string& dir, const std::string& name);

#endif
