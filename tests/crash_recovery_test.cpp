// What a writer that died in the middle of an append leaves: part of a record
// at the end of a file. The next save cuts it off before it appends, so that
// its own record lands on the grid and is found again.
#include "fault.h"
#include "store_test_util.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class CrashRecovery : public Store {};

struct tail_case {
    const char* file;
    std::size_t cut_at; // the file's length before the dead writer's bytes
};

TEST_F(CrashRecovery, PartialRecordAtTheEndIsCutBeforeTheNextAppend)
{
    const wstr a = local("a.txt"), b = local("b.txt");
    const std::string ka = pair_key(a, "/r"), kb = pair_key(b, "/r");
    const std::string toc_after = MAGIC + toc_rec(ka, 4) + toc_rec(kb, 132);
    const std::string names_after = MAGIC + local_name_rec(a) + remote_name_rec("/r") + local_name_rec(b);
    const tail_case cases[] = {{"KELO_UPLOAD_TOC.db", 84}, {"KELO_UPLOAD_NAMES.db", 16548}};
    for (const tail_case& c : cases) {
        for (const fs::path& p : {db(), toc(), names()}) fs::remove(p);
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r")) << c.file;
        // The first 30 bytes of the record the dead writer was appending.
        std::string bytes = read_file(file(c.file));
        ASSERT_EQ(c.cut_at, bytes.size());
        write_file(file(c.file), bytes + bytes.substr(4, 30));
        clear_log();

        EXPECT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 6, 5, b.c_str(), "/r")) << c.file;
        EXPECT_EQ(toc_after, read_file(toc())) << c.file;
        EXPECT_EQ(names_after, read_file(names())) << c.file;
        EXPECT_NE(std::string::npos, log().find(native_text("ERROR: " + shown(c.file) +
                                                            " ended in a partial record of 30 bytes, cut back to ofs " +
                                                            std::to_string(c.cut_at) + "\n")))
            << log();
        std::uint64_t aux1 = 0;
        EXPECT_EQ(1, kelo_lookup_upload_record_l(b.c_str(), "/r", nullptr, &aux1, nullptr, nullptr)) << c.file;
        EXPECT_EQ(6u, aux1) << c.file;
        EXPECT_EQ(1, kelo_lookup_upload_record_l(a.c_str(), "/r", nullptr, &aux1, nullptr, nullptr)) << c.file;
        EXPECT_EQ(4u, aux1) << c.file;
    }
}

TEST_F(CrashRecovery, FileThatCannotBeCutRefusesTheAppend)
{
    const wstr a = local("a.txt"), b = local("b.txt");
    ASSERT_EQ(1, kelo_save_upload_record_for(1, 2, 3, 4, 5, a.c_str(), "/r"));
    std::string toc_bytes = read_file(toc()) + "partial";
    write_file(toc(), toc_bytes);
    clear_log();
    fault_arm(FAULT_TRUNCATE, 1, KELO_W("KELO_UPLOAD_TOC.db"));
    EXPECT_EQ(0, kelo_save_upload_record_for(1, 2, 3, 6, 5, b.c_str(), "/r"));
    fault_reset();
    EXPECT_EQ(native_text("ERROR: could not read complete TOC record!!!\n"
                          "ERROR: Cannot cut the partial record at the end of " +
                          shown("KELO_UPLOAD_TOC.db") + " back to ofs 84\n"),
              log());
    EXPECT_EQ(toc_bytes, read_file(toc()));
}

} // namespace
