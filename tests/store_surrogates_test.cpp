// Local paths with unpaired UTF-16 surrogates, which NTFS allows: each is a
// pair of its own, with a key of its own, while the log and the dump show
// every unpaired surrogate as U+FFFD.
#include "store_test_util.h"

namespace {

class UnpairedSurrogates : public Store {};

const char* const FFFD = "\xEF\xBF\xBD";

// The paths hold a lone high surrogate, a lone low one and a real U+FFFD, so all three look alike
// as shown text. Their keys must still differ; they are written out as literals, so a change in
// how a path is hashed fails here.
TEST_F(UnpairedSurrogates, EachPathIsSavedAndFoundWithItsOwnValues)
{
    const struct {
        wstr local;
        const char* pair_key;
        const char* local_key;
    } paths[] = {
        {wstr{u'x', 0xD83D, u'.', u't', u'x', u't'}, "4086924165_1073592235_2784060191_1054826696_3960453079",
         "1328352090_2739664238_1148879558_3050068348_1685495676"},
        {wstr{u'x', 0xDE00, u'.', u't', u'x', u't'}, "3968933086_2125722027_3729099539_0057089321_2525760655",
         "0301539837_3828518800_2612547501_1320493384_1604611225"},
        {wstr{u'x', 0xFFFD, u'.', u't', u'x', u't'}, "2579163193_1086913903_3402526102_0543573252_3151446470",
         "4074819103_1264795137_2381935624_0156169013_1373139382"},
    };
    const std::string shown = std::string("x") + FFFD + ".txt";
    // The first save puts the local name at 4 and "/r" at 8276; the later ones reuse "/r" and add
    // one 8272-byte record each, at 16548 and 24820.
    const std::uint32_t local_pos[] = {4, 16548, 24820};
    std::string db_bytes = MAGIC, toc_bytes = MAGIC, names_bytes = MAGIC;
    for (std::uint32_t i = 0; i < 3; i++) {
        clear_log();
        ASSERT_EQ(1, kelo_save_upload_record_for(1, 10 + i, 20 + i, 30 + i, 40 + i, paths[i].local.c_str(), "/r"));
        const std::string K = paths[i].pair_key;
        const std::string P = std::to_string(local_pos[i]);
        // The first save also logs the created files and the remote name, so only the later two
        // logs are compared.
        if (i > 0) {
            EXPECT_EQ(native_text("LOCAL NAME SAVED |" + shown + "| at pos " + P + "\n" + "Saved Upload Record for " +
                                  shown + "-/r hash:" + K + ", ofs:" + std::to_string(4 + 128 * i) + "\n" +
                                  "Saved TOC Record for " + shown + "-/r hash:" + K +
                                  ", ofs:" + std::to_string(4 + 80 * i) + "\n"),
                      log());
        }
        db_bytes += upload_rec(K, 1, 10 + i, 20 + i, 30 + i, 40 + i, local_pos[i], 8276);
        toc_bytes += toc_rec(K, 4 + 128 * i);
        // The stored name keeps its UTF-16 units as given, surrogates included; only the shown
        // text has them replaced.
        names_bytes += name_rec(0, paths[i].local_key, utf16le(paths[i].local));
        if (i == 0) names_bytes += remote_name_rec("/r");
    }
    EXPECT_EQ(db_bytes, read_file(db()));
    EXPECT_EQ(toc_bytes, read_file(toc()));
    EXPECT_EQ(names_bytes, read_file(names()));

    // The lookups run after all three saves, so a match on the wrong record would give another
    // path's numbers.
    for (std::uint32_t i = 0; i < 3; i++) {
        std::uint64_t mod = 0, aux1 = 0;
        ASSERT_EQ(1, kelo_lookup_upload_record_l(paths[i].local.c_str(), "/r", &mod, &aux1, nullptr, nullptr)) << i;
        EXPECT_EQ(10u + i, mod) << i;
        EXPECT_EQ(30u + i, aux1) << i;
    }

    // The dump is valid UTF-8: U+FFFD stands for each unpaired surrogate.
    kelo_dump_upload_db(0);
    const std::string dumped = read_file(dump());
    // The shown text is the same for all three, so the DB positions, 128 bytes apart, tell the
    // entries from each other.
    for (const char* ofs : {"4", "132", "260"})
        EXPECT_NE(std::string::npos, dumped.find("File: " + shown + " ==> /r ofs:" + std::string(ofs) + ", mod:"))
            << dumped;
}

} // namespace
