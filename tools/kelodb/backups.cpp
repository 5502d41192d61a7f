#include "backups.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

const char* const KELODB_BACKUP_PREFIX = "KELO_UPLOAD_BACKUP_";

namespace {

const std::string partial = ".partial";
// The name the store's repair writes its new TOC under, beside the old one,
// and those of a compaction's new files before its commit.
const std::string new_toc = "KELO_UPLOAD_TOC.db.new";
const std::string compact_new[] = {"KELO_UPLOAD_NAMES.db.compact", "KELO_UPLOAD_TOC.db.compact",
                                   "KELO_UPLOAD_DB.db.compacting"};

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The names of dir's entries, each with whether it is a folder; none when
// dir cannot be listed.
std::vector<std::pair<std::string, bool>> entries(const std::string& dir)
{
    std::vector<std::pair<std::string, bool>> v;
    std::error_code ec;
    for (fs::directory_iterator it(fs::u8path(dir), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        bool is_dir = it->is_directory(ec2);
        std::string name = it->path().filename().u8string();
        v.emplace_back(name, is_dir);
    }
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

std::vector<kelodb_backup> kelodb_backups(const std::string& dir)
{
    std::vector<kelodb_backup> v;
    for (const auto& e : entries(dir)) {
        if (!e.second || e.first.rfind(KELODB_BACKUP_PREFIX, 0) != 0 || ends_with(e.first, partial)) continue;
        kelodb_backup b = {e.first, 0};
        std::error_code ec;
        for (fs::directory_iterator it(fs::u8path(dir) / fs::u8path(e.first), ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code ec2;
            std::uintmax_t n = it->file_size(ec2);
            if (!ec2) b.size += static_cast<std::int64_t>(n);
        }
        v.push_back(b);
    }
    return v;
}

std::vector<std::string> kelodb_leftovers(const std::string& dir)
{
    std::vector<std::string> v;
    for (const auto& e : entries(dir)) {
        bool killed_backup = e.second && e.first.rfind(KELODB_BACKUP_PREFIX, 0) == 0 && ends_with(e.first, partial);
        bool killed_compact = false;
        for (const std::string& n : compact_new) killed_compact = killed_compact || (!e.second && e.first == n);
        if (killed_backup || killed_compact || (!e.second && e.first == new_toc)) v.push_back(e.first);
    }
    return v;
}

int kelodb_remove_leftover(const std::string& dir, const std::string& name)
{
    std::error_code ec;
    fs::path p = fs::u8path(dir) / fs::u8path(name);
    // A link planted under such a name goes itself, never what it names.
    fs::remove_all(p, ec);
    return !fs::exists(fs::symlink_status(p, ec));
}

int kelodb_remove_new_file(const std::string& dir, const std::string& name)
{
    std::error_code ec;
    fs::path p = fs::u8path(dir) / fs::u8path(name);
    // A folder under that name is someone's own, not a file a run made.
    if (fs::is_directory(fs::symlink_status(p, ec))) return 0;
    fs::remove(p, ec);
    return !fs::exists(fs::symlink_status(p, ec));
}
