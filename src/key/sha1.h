// Incremental SHA-1 (FIPS 180-1).
#ifndef KELO_SHA1_H
#define KELO_SHA1_H

#include <cstddef>
#include <cstdint>

struct sha1_state {
    std::uint32_t digest[5];   // H0..H4; after finishing, the digest
    std::uint32_t length_low;  // message length in bits, low word
    std::uint32_t length_high; // message length in bits, high word
    std::uint8_t block[64];    // the block being filled
    std::int32_t block_index;  // bytes in block
    std::int32_t computed;     // set once finished
    std::int32_t corrupted;    // set when no valid digest can come out
};

// Resets sha to the initial chaining value and empty length.
void SHA1Start(sha1_state* sha);

// Feeds count bytes. Input after finishing, or past 2^64 bits, corrupts the state.
void SHA1Input(sha1_state* sha, const std::uint8_t* bytes, std::size_t count);

// Finishes the digest if needed. Returns 1 when sha->digest holds it, 0 when
// the state is corrupted.
int SHA1Finish(sha1_state* sha);

#endif
