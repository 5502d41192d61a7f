// What a steady call reads: each record it needs once, through one
// descriptor per store file, with nothing read again that the call has
// read already. Counted through the platform table.
#include "platform/platform.h"
#include "store_test_util.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace {

std::map<int, std::string> open_names; // descriptor -> file name
std::map<std::string, int> opens, reads;
std::map<std::string, std::size_t> bytes_read;

std::string name_of(const kelo_wide* path)
{
    std::string p = U8(path);
    return p.substr(p.find_last_of("/\\") + 1);
}

int count_open(const kelo_wide* path, int mode)
{
    int fd = plat_os.open(path, mode);
    opens[name_of(path)]++;
    if (fd >= 0) open_names[fd] = name_of(path);
    return fd;
}

std::int64_t count_pread(int fd, void* buf, std::size_t n, std::int64_t ofs)
{
    reads[open_names[fd]]++;
    bytes_read[open_names[fd]] += n;
    return plat_os.pread(fd, buf, n, ofs);
}

std::int64_t count_read(int fd, void* buf, std::size_t n)
{
    reads[open_names[fd]]++;
    bytes_read[open_names[fd]] += n;
    return plat_os.read(fd, buf, n);
}

struct reads_case {
    const char* what;
    std::function<int(const wstr& a)> call;
    int result;
    std::map<std::string, int> opens, reads;
    std::map<std::string, std::size_t> bytes;
};

class CallReads : public Store {};

TEST_F(CallReads, SteadyCallsReadEachRecordOnceThroughOneDescriptorPerFile)
{
    const wstr a = local("a.txt");
    const reads_case cases[] = {
        // The TOC record, the upload record, and the pair's two name records,
        // which the names lookups then take from the pair check's reads.
        {"save of a known pair",
         [](const wstr& a) { return kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r"); },
         1,
         {{"KELO_UPLOAD_DB.db", 1}, {"KELO_UPLOAD_TOC.db", 1}, {"KELO_UPLOAD_NAMES.db", 1}},
         {{"KELO_UPLOAD_DB.db", 1}, {"KELO_UPLOAD_TOC.db", 1}, {"KELO_UPLOAD_NAMES.db", 2}},
         {{"KELO_UPLOAD_DB.db", 128}, {"KELO_UPLOAD_TOC.db", 80}, {"KELO_UPLOAD_NAMES.db", 2 * 8272}}},
        // A lookup reads of each name record only its head and last word.
        {"lookup of a known pair",
         [](const wstr& a) {
             std::uint64_t v;
             return kelo_lookup_upload_record_l(a.c_str(), "/r", &v, &v, &v, &v);
         },
         1,
         {{"KELO_UPLOAD_DB.db", 1}, {"KELO_UPLOAD_TOC.db", 1}, {"KELO_UPLOAD_NAMES.db", 1}},
         {{"KELO_UPLOAD_DB.db", 1}, {"KELO_UPLOAD_TOC.db", 1}, {"KELO_UPLOAD_NAMES.db", 4}},
         {{"KELO_UPLOAD_DB.db", 128}, {"KELO_UPLOAD_TOC.db", 80}, {"KELO_UPLOAD_NAMES.db", 2 * (72 + 4)}}},
    };
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r"));
    // Written long ago, as a steady store's files are: the caches need not
    // read a file again for fear of a change within one clock tick.
    for (const std::filesystem::path& p : {toc(), names()})
        std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) - std::chrono::hours(1));
    // Brings the caches up to the store, as any earlier call would.
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r"));
    for (const reads_case& c : cases) {
        opens.clear();
        reads.clear();
        bytes_read.clear();
        open_names.clear();
        plat.open = count_open;
        plat.pread = count_pread;
        plat.read = count_read;
        int r = c.call(a);
        plat = plat_os;
        EXPECT_EQ(c.result, r) << c.what;
        EXPECT_EQ(c.opens, opens) << c.what;
        EXPECT_EQ(c.reads, reads) << c.what;
        EXPECT_EQ(c.bytes, bytes_read) << c.what;
    }
}

} // namespace

// A store file whose write time lies ahead of this clock (set by hand, or by
// a server whose clock runs ahead) settles a tick after it was first seen:
// later lookups read the TOC record alone, as with any settled file.
TEST_F(CallReads, FileTimeAheadSettlesAfterATick)
{
    const wstr a = local("a.txt");
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r"));
    for (const std::filesystem::path& p : {db(), toc(), names()})
        std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + std::chrono::hours(24));
    std::uint64_t v;
    ASSERT_EQ(1, kelo_lookup_upload_record_l(a.c_str(), "/r", &v, &v, &v, &v));
    // A tick is 32 ms, or 2 s where times come in whole seconds (as some
    // systems set them by hand).
    int fd = plat.open(wide_path(toc()).c_str(), PLAT_READ_ONLY);
    plat_file_facts facts{};
    ASSERT_EQ(1, plat.facts(fd, &facts));
    plat.close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(facts.write_time % 10000000 == 0 ? 2100 : 40));
    ASSERT_EQ(1, kelo_lookup_upload_record_l(a.c_str(), "/r", &v, &v, &v, &v));
    for (int i = 0; i < 3; i++) {
        reads.clear();
        bytes_read.clear();
        open_names.clear();
        plat.open = count_open;
        plat.pread = count_pread;
        plat.read = count_read;
        int r = kelo_lookup_upload_record_l(a.c_str(), "/r", &v, &v, &v, &v);
        plat = plat_os;
        EXPECT_EQ(1, r);
        EXPECT_EQ(80u, bytes_read["KELO_UPLOAD_TOC.db"]) << "lookup " << i;
    }
    // A write moves the time to now: the change is seen at once.
    std::fstream f(toc(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(4);
    f.write("x", 1);
    f.close();
    EXPECT_EQ(0, kelo_lookup_upload_record_l(a.c_str(), "/r", &v, &v, &v, &v));
}
