// All-zero records at the end of a store file whose header is not the
// store's are not the store's to cut: a save's record follows them.
#include "store_test_util.h"

namespace {

class ForeignZeros : public OnePair {};

TEST_F(ForeignZeros, ZeroRecordsAfterAForeignHeaderAreNotCut)
{
    // 388 bytes: someone else's header, two records' worth of their bytes
    // and one all-zero record.
    const std::string db0 = "JUNK" + std::string(2 * 128, 'x') + zeros(128);
    write_file(db(), db0);
    ASSERT_EQ(1, save(7));
    EXPECT_EQ(db0 + upload_rec(k, 1, 2, 3, 7, 5, 4, 8276), read_file(db()));
    EXPECT_EQ(MAGIC + toc_rec(k, 388), read_file(toc()));
    EXPECT_EQ(7u, looked_up_aux1());
}

} // namespace
