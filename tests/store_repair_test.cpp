// The store's repair interface: the exclusive lock around the work, copies
// for the backup, mending in place and the TOC replaced in one step, with
// the exact bytes left on disk.
#include "plain_store.h"
#include "fault.h"
#include "platform/platform.h"
#include "store/store.h"
#include "maintenance/store_repair.h"
#include "store_test_util.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class RepairFiles : public Store {
  protected:
    void SetUp() override
    {
        Store::SetUp();
        set_upload_db_log_level(-1);
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, W("/a").c_str(), "/ra"));
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 6, 7, W("/b").c_str(), "/rb"));
    }
    static int found(const char* local, const char* remote)
    {
        return plain_find_record(W(local).c_str(), remote, nullptr);
    }
};

// The file's identity as the system has it (inode, or file index).
std::uint64_t inode(const fs::path& p)
{
    int fd = plat.open(wide_path(p).c_str(), PLAT_READ_ONLY);
    plat_file_facts f = {};
    int ok = fd >= 0 && plat.facts(fd, &f);
    if (fd >= 0) plat.close(fd);
    return ok ? f.index : 0;
}

// work's result under the repair's lock, or -1 when it could not be called.
int under_lock(int (*work)(kelo_examine_store* s, void* ctx), void* ctx)
{
    int result = -1;
    return kelo_is_ok(kelo_repair_under_lock(work, ctx, &result)) ? result : -1;
}

struct copy_job {
    wstr folder;
    int result, failed;
};

int copy_into(kelo_examine_store* s, void* ctx)
{
    copy_job* j = static_cast<copy_job*>(ctx);
    kelo_result copied = kelo_repair_copy_files(s, j->folder.c_str());
    j->result = kelo_is_ok(copied);
    j->failed = kelo_is_ok(copied) ? -1 : copied.file;
    return 7;
}

// Replaces the TOC as a repair does: under the lock, with the old TOC open.
int replace_toc(const std::string& bytes)
{
    struct job {
        const std::string* bytes;
        int result;
    } j = {&bytes, -1};
    auto work = [](kelo_examine_store* s, void* ctx) {
        job* jj = static_cast<job*>(ctx);
        jj->result = kelo_is_ok(
            kelo_repair_replace_toc(s, reinterpret_cast<const unsigned char*>(jj->bytes->data()), jj->bytes->size()));
        return 7;
    };
    return under_lock(work, &j) == 7 ? j.result : -1;
}

} // namespace

TEST_F(RepairFiles, ReplacedTocIsWhatLookupsReadNext)
{
    EXPECT_EQ(1, found("/a", "/ra")); // the scan cache now knows the old TOC
    const std::string only_b = MAGIC + toc_rec(pair_key(W("/b"), "/rb"), 132);
    const std::uint64_t before = inode(toc());
    ASSERT_NE(0u, before) << "no identity to compare";
    ASSERT_EQ(1, replace_toc(only_b));
    EXPECT_EQ(only_b, read_file(toc()));
    EXPECT_NE(before, inode(toc())) << "written beside and renamed, not over";
    EXPECT_FALSE(fs::exists(file("KELO_UPLOAD_TOC.db.new")));
    EXPECT_EQ(0, found("/a", "/ra"));
    EXPECT_EQ(1, found("/b", "/rb"));
}

TEST_F(RepairFiles, FailedRenameLeavesTheOldToc)
{
    const std::string old = read_file(toc());
    const std::string empty = MAGIC;
    fault_arm(FAULT_RENAME, 1, KELO_W("KELO_UPLOAD_TOC.db.new"));
    EXPECT_EQ(0, replace_toc(empty));
    fault_reset();
    EXPECT_EQ(old, read_file(toc()));
    EXPECT_EQ(1, found("/a", "/ra"));
}

TEST_F(RepairFiles, NewTocThatCannotBeFlushedIsNotRenamedIntoPlace)
{
    const std::string old = read_file(toc());
    fault_arm(FAULT_SYNC, 1, KELO_W("KELO_UPLOAD_TOC.db.new"));
    EXPECT_EQ(0, replace_toc(MAGIC));
    fault_reset();
    EXPECT_EQ(old, read_file(toc()));
    EXPECT_EQ(1, found("/a", "/ra"));
}

TEST_F(RepairFiles, MendingKeepsTheFileItself)
{
    const std::string db_bytes = read_file(db());
    write_file(db(), "\x01\x02\x03\x04" + db_bytes.substr(4) + "partial");
    const std::uint64_t before = inode(db());
    ASSERT_NE(0u, before) << "no identity to compare";
    ASSERT_EQ(kelo_ok(), kelo_repair_mend_file(KELO_FILE_DB, 1, static_cast<std::int64_t>(db_bytes.size())));
    EXPECT_EQ(db_bytes, read_file(db()));
    EXPECT_EQ(before, inode(db()));
}

TEST_F(RepairFiles, BackupCopiesAreWholeOrFail)
{
    const fs::path folder = dir / "backup";
    fs::create_directory(folder);
    copy_job j = {wide_path(folder), -1, -1};
    ASSERT_EQ(7, under_lock(copy_into, &j));
    EXPECT_EQ(1, j.result);
    for (const char* f : {"KELO_UPLOAD_DB.db", "KELO_UPLOAD_TOC.db", "KELO_UPLOAD_NAMES.db"})
        EXPECT_EQ(read_file(file(f)), read_file(folder / f)) << f;

    // A copy of the names file that comes up short fails the backup (the
    // copy's writes are the only writes to a names file here). Copies are
    // new files: a folder of its own.
    const fs::path second = dir / "backup2";
    fs::create_directory(second);
    fault_arm(FAULT_WRITE, 1, KELO_W("KELO_UPLOAD_NAMES.db"), 100);
    j = {wide_path(second), -1, -1};
    ASSERT_EQ(7, under_lock(copy_into, &j));
    fault_reset();
    EXPECT_EQ(0, j.result);
    EXPECT_EQ(KELO_FILE_NAMES, j.failed);

    // So does a copy that cannot be flushed to the disk.
    fault_arm(FAULT_SYNC, 1, KELO_W("backup"));
    j = {wide_path(folder), -1, -1};
    ASSERT_EQ(7, under_lock(copy_into, &j));
    fault_reset();
    EXPECT_EQ(0, j.result);
    EXPECT_EQ(KELO_FILE_DB, j.failed);
}

TEST_F(RepairFiles, NoDbFileNoLockNothingMade)
{
    fs::remove(db());
    copy_job j = {wide_path(dir), -1, -1};
    EXPECT_EQ(kelo_fail(KELO_MISSING, KELO_FILE_DB), kelo_repair_under_lock(copy_into, &j, nullptr));
    EXPECT_EQ(-1, j.result);
    EXPECT_FALSE(fs::exists(db()));
}

TEST_F(RepairFiles, FailedCloseOfAWrittenFileFailsTheStep)
{
    const std::string db0 = read_file(db()), toc0 = read_file(toc());

    // The backup's copy of the names file.
    const fs::path folder = dir / "backup";
    fs::create_directory(folder);
    fault_arm(FAULT_CLOSE, 1, KELO_W("KELO_UPLOAD_NAMES.db"));
    copy_job j = {wide_path(folder), -1, -1};
    ASSERT_EQ(7, under_lock(copy_into, &j));
    fault_reset();
    EXPECT_EQ(0, j.result);
    EXPECT_EQ(KELO_FILE_NAMES, j.failed);

    // The DB file mended in place.
    write_file(db(), db0 + "partial");
    fault_arm(FAULT_CLOSE, 1, KELO_W("KELO_UPLOAD_DB.db"));
    EXPECT_EQ(kelo_fail(KELO_CANNOT_WRITE, KELO_FILE_DB),
              kelo_repair_mend_file(KELO_FILE_DB, 0, static_cast<std::int64_t>(db0.size())));
    fault_reset();
    EXPECT_EQ(db0, read_file(db()));

    // The new TOC written beside the old one: not renamed over it.
    fault_arm(FAULT_CLOSE, 1, KELO_W("KELO_UPLOAD_TOC.db.new"));
    EXPECT_EQ(0, replace_toc(MAGIC));
    fault_reset();
    EXPECT_EQ(toc0, read_file(toc()));
    EXPECT_EQ(1, found("/a", "/ra"));
}
