/*
 * Pins down the exact text of the store's keys, from raw SHA-1 up to the key of a local and remote
 * path pair. The SHA-1 tests feed known texts in pieces of several sizes and push the state past
 * its end. The key tests then compare fixed decimal strings with what the hashing calls give, and
 * check calls against each other, so a pair's key must come out the same from kelo_path_hash and
 * kelo_pair_keys. The KeyLimits tests cover refused input, where the return value, the output
 * buffer and the log must all agree. The last test compares two block routines with each other.
 */
#include "key/key.h"
#include "key/sha1.h"
#include "key/sha1_blocks.h"
#include "test_support.h"

#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// chunk must not be 0, or the loop would never advance. Empty text makes no SHA1Input call at all,
// so it goes straight from start to finish.
std::string hex_digest(const std::string& text, std::size_t chunk)
{
    sha1_state sha;
    SHA1Start(&sha);
    for (std::size_t i = 0; i < text.size(); i += chunk)
        SHA1Input(&sha, reinterpret_cast<const std::uint8_t*>(text.data()) + i, std::min(chunk, text.size() - i));
    EXPECT_EQ(1, SHA1Finish(&sha));
    // Forty hex digits and a terminator. Each snprintf writes eight digits and a terminator at
    // offset i * 8; the next word overwrites that terminator, and the last one stays at out[40].
    char out[41];
    for (int i = 0; i < 5; i++) std::snprintf(out + i * 8, 9, "%08x", static_cast<unsigned>(sha.digest[i]));
    return out;
}

struct sha_case {
    std::string text;
    const char* digest;
};

// Padding adds one marker byte and an eight-byte length: 55 + 1 + 8 = 64 fills a block exactly,
// while 56 bytes spill over. Every text must give the same digest however it is cut.
TEST(Sha1, KnownAnswersAtEveryPaddingBoundary)
{
    const sha_case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"}, // padding fits one block
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"}, // length needs a second block
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const sha_case& c : cases) {
        // The added 1 keeps the chunk above 0 for the empty text and still passes any other text
        // in one call.
        EXPECT_EQ(c.digest, hex_digest(c.text, c.text.size() + 1)) << c.text.size() << " bytes at once";
        // Pieces of 7 and 63 bytes leave partly filled blocks to carry between calls; 65 runs one
        // byte over a block.
        for (std::size_t chunk : {std::size_t(7), std::size_t(63), std::size_t(65)})
            EXPECT_EQ(c.digest, hex_digest(c.text, chunk)) << c.text.size() << " bytes in pieces of " << chunk;
    }
}

TEST(Sha1, InputAfterFinishingCorruptsTheState)
{
    sha1_state sha;
    SHA1Start(&sha);
    SHA1Input(&sha, reinterpret_cast<const std::uint8_t*>("abc"), 3);
    ASSERT_EQ(1, SHA1Finish(&sha));
    EXPECT_EQ(1, SHA1Finish(&sha)); // finishing again keeps the digest
    SHA1Input(&sha, reinterpret_cast<const std::uint8_t*>("d"), 1);
    EXPECT_EQ(0, SHA1Finish(&sha));
}

TEST(Sha1, InputPastTwoToTheSixtyFourBitsCorruptsTheState)
{
    sha1_state sha;
    SHA1Start(&sha);
    // The two words form one 64-bit count of message bits. "a" adds 8 and brings the low word to
    // 0xFFFFFFF8, still valid; "b" adds 8 more and wraps the count to zero, which must be caught.
    sha.length_high = 0xFFFFFFFFu;
    sha.length_low = 0xFFFFFFF0u; // two bytes short of the limit
    SHA1Input(&sha, reinterpret_cast<const std::uint8_t*>("a"), 1);
    EXPECT_EQ(0, sha.corrupted);
    SHA1Input(&sha, reinterpret_cast<const std::uint8_t*>("b"), 1);
    EXPECT_EQ(0, SHA1Finish(&sha));
}

// A null pointer is accepted with length 0. Even after finishing, such a call must leave the state
// good, unlike the one-byte input in the test above.
TEST(Sha1, EmptyInputChangesNothing)
{
    sha1_state sha;
    SHA1Start(&sha);
    SHA1Input(&sha, nullptr, 0);
    ASSERT_EQ(1, SHA1Finish(&sha));
    SHA1Input(&sha, nullptr, 0);
    EXPECT_EQ(1, SHA1Finish(&sha));
}

std::string string_key(const char* text)
{
    char hh[64] = {0};
    EXPECT_TRUE(kelo_string_hash(text, hh));
    return hh;
}

// A null remote asks for the key of the local path alone. The field is zeroed first, so the loop
// can check that the bytes after the 54-character key are still 0.
std::string path_key(const wstr& local, const char* remote)
{
    char hh[64] = {0};
    EXPECT_TRUE(kelo_path_hash(local.c_str(), remote, hh));
    for (std::size_t i = std::strlen(hh); i < sizeof hh; i++) EXPECT_EQ(0, hh[i]);
    return hh;
}

// A key is the five digest words in decimal, padded with zeros to ten digits: the digest of "abc"
// starts a9993e36, which is 2845392438. Five words and four underscores make 54 characters,
// whatever the text.
TEST(Keys, StringKeysAreFiveTenDigitWords)
{
    EXPECT_EQ("2845392438_1191608682_3124634993_2018558572_2630932637", string_key("abc"));
    EXPECT_EQ("3661210606_1584089869_0844480495_2506102928_2950170377", string_key(""));
    EXPECT_EQ("0010009218_1264326210_2077729042_0710558762_0636249165", string_key(std::string(64, 'a').c_str()));
    EXPECT_EQ(54u, string_key("any text at all").size());
}

TEST(Keys, StringHashWritesTheKeyAtTheStartOfItsField)
{
    // Whatever the buffer held, unterminated text included, the key goes to
    // its start and nothing is written past the key's terminator.
    char hh[80];
    std::memset(hh, 'x', sizeof hh);
    ASSERT_TRUE(kelo_string_hash("abc", hh));
    // 54 key characters, the terminator and 25 untouched bytes account for all 80.
    EXPECT_EQ(std::string("2845392438_1191608682_3124634993_2018558572_2630932637") + '\0' + std::string(25, 'x'),
              std::string(hh, sizeof hh));
    EXPECT_TRUE(kelo_string_hash("abc", nullptr));
}

TEST(Keys, PathKeysHashTheUtf8LocalPathAndThePair)
{
    const wstr local = W("C:\\Users\\Ann\\r\xC3\xA9sum\xC3\xA9.pdf");
    EXPECT_EQ("0619050230_2323271500_1556774978_0511831405_3113757202", path_key(local, nullptr));
    EXPECT_EQ("2413834298_3843901345_1724982841_2036129490_0232078026", path_key(local, "/docs/cv.pdf"));
}

// Names that differ only in an unpaired surrogate (legal on NTFS) have keys
// of their own: the surrogate keeps its own three bytes in the key's text,
// where the log shows U+FFFD. U+FFFD itself keeps the key it had.
TEST(Keys, UnpairedSurrogatesGiveKeysOfTheirOwn)
{
    const struct {
        wstr local;
        const char* key_text; // what is hashed
        const char* local_key;
        const char* pair_key; // with remote /r
    } cases[] = {
        {wstr{u'x', 0xD83D, u'.', u't', u'x', u't'}, "x\xED\xA0\xBD.txt",
         "1328352090_2739664238_1148879558_3050068348_1685495676",
         "4086924165_1073592235_2784060191_1054826696_3960453079"},
        {wstr{u'x', 0xDE00, u'.', u't', u'x', u't'}, "x\xED\xB8\x80.txt",
         "0301539837_3828518800_2612547501_1320493384_1604611225",
         "3968933086_2125722027_3729099539_0057089321_2525760655"},
        {wstr{u'x', 0xFFFD, u'.', u't', u'x', u't'}, "x\xEF\xBF\xBD.txt",
         "4074819103_1264795137_2381935624_0156169013_1373139382",
         "2579163193_1086913903_3402526102_0543573252_3151446470"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.local_key, path_key(c.local, nullptr)) << c.key_text;
        // Hashing key_text directly must give the same key, which shows that these are the bytes
        // the path was turned into: 0xD83D becomes ED A0 BD.
        EXPECT_EQ(c.local_key, string_key(c.key_text)) << c.key_text;
        EXPECT_EQ(c.pair_key, path_key(c.local, "/r")) << c.key_text;
        char local8[4096], pair[64] = {0}, local[64] = {0}, remote[64] = {0};
        ASSERT_TRUE(kelo_pair_keys(c.local.c_str(), "/r", local8, pair, local, remote));
        EXPECT_STREQ(c.key_text, local8);
        EXPECT_STREQ(c.pair_key, pair);
        EXPECT_STREQ(c.local_key, local);
    }
}

TEST(Keys, KeysAreCaseSensitive)
{
    EXPECT_EQ("3368401306_2295489450_1711111046_2252648010_1440365928", path_key(W("C:\\a"), nullptr));
    EXPECT_EQ("1452913452_3047451355_4188658993_3973588893_3588338797", path_key(W("c:\\a"), nullptr));
}

// The pair is hashed as local path, hyphen, remote path, so both pairs here become "a-b-c". Equal
// keys therefore do not prove equal pairs.
TEST(Keys, HyphensCanJoinDifferentPairsIntoOneKey)
{
    EXPECT_EQ(path_key(W("a-b"), "c"), path_key(W("a"), "b-c"));
}

// Nothing in the hashed text marks which side a path is on, so a key alone cannot tell a local
// path from a remote one.
TEST(Keys, LocalPathAndEqualRemotePathShareAKey)
{
    EXPECT_EQ(path_key(W("/same/\xC3\xA9"), nullptr), string_key("/same/\xC3\xA9"));
}

struct pair_keys_case {
    wstr local;
    std::string remote;
    std::size_t utf8_bytes; // of the local path
};

TEST(Keys, PairKeysAreThePairsAndEachPathsAlone)
{
    // Local paths that end before, at and after a 64-byte block, as the
    // pair's hashing goes on from the local path's.
    const pair_keys_case cases[] = {
        {W("C:\\Users\\Ann\\r\xC3\xA9sum\xC3\xA9.pdf"), "/docs/cv.pdf", 25},
        {wstr(63, u'a'), "b", 63},
        {wstr(64, u'a'), "b", 64},
        {wstr(65, u'a'), std::string(200, 'c'), 65},
        {wstr(4095, u'a'), std::string(4095, 'b'), 4095},
    };
    for (const pair_keys_case& c : cases) {
        char local8[4096], pair[64] = {0}, local[64] = {0}, remote[64] = {0};
        ASSERT_TRUE(kelo_pair_keys(c.local.c_str(), c.remote.c_str(), local8, pair, local, remote));
        // The whole 64-byte field is copied and then cut at its first zero byte, so the comparison
        // never reads beyond the field.
        EXPECT_EQ(path_key(c.local, c.remote.c_str()), std::string(pair, 64).c_str());
        EXPECT_EQ(path_key(c.local, nullptr), std::string(local, 64).c_str());
        EXPECT_EQ(string_key(c.remote.c_str()), std::string(remote, 64).c_str());
        EXPECT_EQ(c.utf8_bytes, std::strlen(local8));
    }
    char local8[4096], pair[64] = {0}, local[64] = {0}, remote[64] = {0};
    ASSERT_TRUE(kelo_pair_keys(W("C:\\a").c_str(), "/docs/cv.pdf", local8, pair, local, remote));
    EXPECT_STREQ("C:\\a", local8);
    EXPECT_STREQ("3368401306_2295489450_1711111046_2252648010_1440365928", local);
}

class KeyLimits : public StoreDir {};

TEST_F(KeyLimits, EmptyOrNullLocalPathGivesNoKeyAndLogsNothing)
{
    char hh[64] = "untouched";
    EXPECT_FALSE(kelo_path_hash(KELO_W(""), "r", hh));
    EXPECT_FALSE(kelo_path_hash(nullptr, "r", hh));
    EXPECT_STREQ("untouched", hh);
    EXPECT_EQ("", log());
}

// The limit counts bytes, not UTF-16 units: 2048 two-byte characters make 4096 bytes and are
// refused, though 4095 plain letters pass. Each refusal logs one line and leaves the buffer empty.
TEST_F(KeyLimits, LongestLocalPathIsHashedAndOneMoreIsRefused)
{
    char hh[64] = {0};
    EXPECT_TRUE(kelo_path_hash(wstr(4095, u'a').c_str(), nullptr, hh));
    char none[64] = {0};
    EXPECT_FALSE(kelo_path_hash(wstr(4096, u'a').c_str(), nullptr, none));
    EXPECT_STREQ("", none);
    // Multi-byte units count as their UTF-8 bytes.
    EXPECT_FALSE(kelo_path_hash(wstr(2048, u'\u00e9').c_str(), nullptr, none));
    EXPECT_EQ(native_text("ERROR: kelo_path_hash: local path longer than 4095 UTF-8 bytes, no key\n"
                          "ERROR: kelo_path_hash: local path longer than 4095 UTF-8 bytes, no key\n"),
              log());
}

// The hyphen counts too: 4095 + 1 + 4095 = 8191 is the longest text accepted.
TEST_F(KeyLimits, LongestPairTextIsHashedAndOneMoreIsRefused)
{
    char hh[64] = {0};
    const wstr local(4095, u'a');
    EXPECT_TRUE(kelo_path_hash(local.c_str(), std::string(4095, 'b').c_str(), hh)); // 8191 bytes
    char none[64] = {0};
    EXPECT_FALSE(kelo_path_hash(local.c_str(), std::string(4096, 'b').c_str(), none));
    EXPECT_STREQ("", none);
    EXPECT_EQ(native_text("ERROR: kelo_path_hash: path pair longer than 8191 bytes, no key\n"), log());
}

// Three calls are refused but two lines are logged, as an empty local path is refused silently.
// The lines name kelo_path_hash although kelo_pair_keys was called.
TEST_F(KeyLimits, PairKeysRefuseWhatThePairsKeyRefuses)
{
    char local8[4096], pair[64] = {0}, local[64] = {0}, remote[64] = {0};
    EXPECT_FALSE(kelo_pair_keys(wstr(4096, u'a').c_str(), "r", local8, pair, local, remote));
    EXPECT_FALSE(kelo_pair_keys(wstr(4095, u'a').c_str(), std::string(4096, 'b').c_str(), local8, pair, local, remote));
    EXPECT_FALSE(kelo_pair_keys(KELO_W(""), "r", local8, pair, local, remote));
    EXPECT_STREQ("", pair);
    EXPECT_EQ(native_text("ERROR: kelo_path_hash: local path longer than 4095 UTF-8 bytes, no key\n"
                          "ERROR: kelo_path_hash: path pair longer than 8191 bytes, no key\n"),
              log());
}

} // namespace

namespace {

// Where the processor has SHA instructions, they and the portable code give
// the same chaining values over any run of blocks.
TEST(Sha1, ProcessorInstructionsAgreeWithThePortableCode)
{
    std::vector<std::uint8_t> data(64 * 40);
    std::uint32_t seed = 12345;
    for (std::uint8_t& b : data) {
        // A fixed seed gives the same bytes on each run. The shift takes higher bits because the
        // lowest bits of such a generator repeat after few steps.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    for (std::size_t blocks : {std::size_t(1), std::size_t(2), std::size_t(17), std::size_t(40)}) {
        // Both routines update their array in place, so each needs its own copy of SHA-1's
        // starting values, renewed for every block count.
        std::uint32_t portable[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
        std::uint32_t hardware[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
        sha1_blocks_portable(portable, data.data(), blocks);
        // A false return means the processor lacks the instructions; the skip leaves the whole
        // test.
        if (!sha1_blocks_hardware(hardware, data.data(), blocks)) GTEST_SKIP() << "no SHA instructions here";
        for (int i = 0; i < 5; i++) EXPECT_EQ(portable[i], hardware[i]) << blocks << " blocks, word " << i;
    }
}

} // namespace
