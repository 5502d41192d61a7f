// The one reader of a store file's records: where it stops, and what it
// says about why.
#include "fault.h"
#include "store/record_cursor.h"
#include "store_test_util.h"

#include "platform/platform.h"

#include <string>
#include <vector>

namespace {

const std::size_t RS = 80;

// Builds the input files for the cursor test. Each record is filled with one letter, so its bytes
// tell which record they came from.
class RecordCursor : public Store {
  protected:
    // A file of the header and `records` records of RS bytes, and `tail`
    // more bytes.
    wstr make(int records, std::size_t tail)
    {
        // Four header bytes, none of them zero, so the literal converts whole and record i begins
        // at 4 + 80 * i.
        std::string bytes = "\xcc\xaa\xff\xaa";
        for (int i = 0; i < records; i++) bytes += std::string(RS, static_cast<char>('a' + i % 26));
        bytes += std::string(tail, 'z');
        write_file(file("records.db"), bytes);
        return local("records.db");
    }
};

struct read_case {
    const char* what;
    int records, tail;  // the file
    // May be less than the file's real size: 4 + 2 * 80 + 10 = 174 leaves two whole records, at 4
    // and 84, and 10 bytes over, which count as a short tail.
    std::int64_t bound; // -1: the file's size
    // Inclusive: with 84 the record at 84 is still given and the one at 164 is not.
    std::int64_t last;  // the last start
    int fault_nth;      // 0: none
    // Bytes the faulted read still delivers, -1 where it fails outright. 2 * 80 + 5 gives two
    // records and a partial third; 2 * 80 ends on a boundary, so no short tail is expected.
    std::int64_t short_after;
    // Selects both the start call and the kind of read to fault; the in-order start takes no last
    // start.
    int in_order;
    int yielded; // records the cursor gives
    int short_tail, read_failed, cut_short;
};

TEST_F(RecordCursor, StopsWhereTheRulesSayAndSaysWhy)
{
    const std::int64_t NONE = CURSOR_NO_LIMIT;
    // 1536 TOC-sized records in one block of 120 KiB, 819 in a 64 KiB piece.
    const read_case cases[] = {
        {"whole records", 3, 0, -1, NONE, 0, -1, 0, 3, 0, 0, 0},
        {"a tail too short for a record", 3, 30, -1, NONE, 0, -1, 0, 3, 1, 0, 0},
        {"a bound inside a record", 3, 0, 4 + 2 * 80 + 10, NONE, 0, -1, 0, 2, 1, 0, 0},
        {"nothing past the bound, which grew", 3, 0, 4 + 2 * 80, NONE, 0, -1, 0, 2, 0, 0, 0},
        {"no record begins past the last start", 3, 30, -1, 84, 0, -1, 0, 2, 0, 0, 0},
        {"an empty file", 0, 0, -1, NONE, 0, -1, 0, 0, 0, 0, 0},
        {"a header cut short", 0, 0, 2, NONE, 0, -1, 0, 0, 0, 0, 0},
        {"a read cut inside a record", 3, 0, -1, NONE, 1, 2 * 80 + 5, 0, 2, 1, 0, 1},
        {"a read cut at a record's end", 3, 0, -1, NONE, 1, 2 * 80, 0, 2, 0, 0, 1},
        {"the second block's read fails", 2000, 0, -1, NONE, 2, -1, 0, 1536, 1, 1, 1},
        {"in order: the first piece's read fails", 2000, 0, -1, NONE, 1, -1, 1, 0, 1, 1, 1},
        {"in order: the second piece's read fails", 2000, 0, -1, NONE, 2, -1, 1, 819, 1, 1, 1},
        {"in order: every piece read", 2000, 7, -1, NONE, 0, -1, 1, 2000, 1, 0, 0},
    };
    for (const read_case& c : cases) {
        const wstr path = make(c.records, static_cast<std::size_t>(c.tail));
        // Armed before the open: the fault layer knows the file by it.
        if (c.fault_nth)
            fault_arm(c.in_order ? FAULT_READ : FAULT_PREAD, c.fault_nth, KELO_W("records.db"), c.short_after);
        int fd = plat.open(path.c_str(), PLAT_READ_ONLY);
        ASSERT_GE(fd, 0) << c.what;
        std::int64_t size = 4 + c.records * static_cast<std::int64_t>(RS) + c.tail;
        std::int64_t bound = c.bound >= 0 ? c.bound : size;
        record_cursor cur;
        if (c.in_order)
            kelo_cursor_start_in_order(&cur, fd, RS, DB_FIRST_RECORD, bound);
        else
            kelo_cursor_start(&cur, fd, RS, DB_FIRST_RECORD, bound, c.last);
        // Zeroed for each case, so flags from one case cannot pass for the next one's.
        scan_report rep = {};
        std::int64_t pos;
        const unsigned char* bytes;
        int yielded = 0;
        // Gathered over the loop, so a misplaced record gives one failure per case, not up to
        // 2000.
        bool in_place = true;
        while (kelo_cursor_next(&cur, &pos, &bytes, &rep)) {
            // The letters repeat after 26 records, so the position is checked too. Looking at both
            // end bytes catches a record taken from a shifted offset, which would hold a
            // neighbour's letter at one end.
            in_place = in_place && pos == 4 + yielded * static_cast<std::int64_t>(RS) &&
                       bytes[0] == static_cast<unsigned char>('a' + yielded % 26) &&
                       bytes[RS - 1] == static_cast<unsigned char>('a' + yielded % 26);
            yielded++;
        }
        plat.close(fd);
        // Disarmed before the next case writes and opens the same file name.
        fault_reset();
        EXPECT_EQ(c.yielded, yielded) << c.what;
        EXPECT_TRUE(in_place) << c.what;
        EXPECT_EQ(c.short_tail, rep.short_tail) << c.what;
        EXPECT_EQ(c.read_failed, rep.read_failed) << c.what;
        // Kept in the cursor itself, unlike the two flags above, which come from the report.
        EXPECT_EQ(c.cut_short, cur.cut_short) << c.what;
    }
}

} // namespace
