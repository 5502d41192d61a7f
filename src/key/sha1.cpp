/*
 * Computes SHA-1 over input that arrives in pieces of any size. SHA1Start must come first;
 * SHA1Input hashes whole blocks straight from the caller's bytes and keeps a remainder in the
 * state's block, and SHA1Finish pads that remainder and hashes it. Blocks go through
 * process_blocks, which falls back to the portable rounds when the hardware routine returns 0. The
 * digest words double as the chaining value, so they are final only after SHA1Finish returns 1.
 */
#include "sha1.h"
#include "sha1_blocks.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint32_t rol(std::uint32_t v, int n)
{
    // n must lie between 1 and 31, since a shift by 32 is undefined; the callers pass 1, 5 and 30.
    return (v << n) | (v >> (32 - n));
}

std::uint32_t load_be32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// One round: f is the round's function of b, c and d before the round.
void round_step(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d, std::uint32_t& e,
                std::uint32_t f, std::uint32_t k, std::uint32_t w)
{
    // Taken before the moves below, which overwrite a and e; they run from e up so that each reads
    // its neighbour's old value.
    std::uint32_t tmp = rol(a, 5) + f + e + w + k;
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = tmp;
}

// The schedule's word t, kept in a ring of the last 16.
std::uint32_t next_word(std::uint32_t* w, int t)
{
    // Modulo 16, t + 13, t + 8, t + 2 and t are the words 3, 8, 14 and 16 back. For t = 16 this
    // mixes w[13], w[8], w[2] and w[0], then overwrites w[0], whose old value no later round
    // needs.
    w[t & 15] = rol(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    return w[t & 15];
}

// Each group of 20 rounds has its own loop, so that the compiler unrolls
// them without a branch.
void process_block(std::uint32_t* digest, const std::uint8_t* block)
{
    std::uint32_t w[16];
    for (int t = 0; t < 16; t++) w[t] = load_be32(block + 4 * t);
    std::uint32_t a = digest[0], b = digest[1], c = digest[2], d = digest[3], e = digest[4];
    for (int t = 0; t < 16; t++) round_step(a, b, c, d, e, d ^ (b & (c ^ d)), 0x5A827999u, w[t]);
    for (int t = 16; t < 20; t++) round_step(a, b, c, d, e, d ^ (b & (c ^ d)), 0x5A827999u, next_word(w, t));
    for (int t = 20; t < 40; t++) round_step(a, b, c, d, e, b ^ c ^ d, 0x6ED9EBA1u, next_word(w, t));
    for (int t = 40; t < 60; t++) round_step(a, b, c, d, e, (b & c) | (d & (b | c)), 0x8F1BBCDCu, next_word(w, t));
    for (int t = 60; t < 80; t++) round_step(a, b, c, d, e, b ^ c ^ d, 0xCA62C1D6u, next_word(w, t));
    digest[0] += a;
    digest[1] += b;
    digest[2] += c;
    digest[3] += d;
    digest[4] += e;
}

// The processor's SHA instructions where it has them.
void process_blocks(std::uint32_t* digest, const std::uint8_t* data, std::size_t blocks)
{
    if (!sha1_blocks_hardware(digest, data, blocks)) sha1_blocks_portable(digest, data, blocks);
}

void process_block(sha1_state* sha)
{
    process_blocks(sha->digest, sha->block, 1);
    sha->block_index = 0;
}

void store_be32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

} // namespace

void sha1_blocks_portable(std::uint32_t* digest, const std::uint8_t* data, std::size_t blocks)
{
    for (; blocks > 0; blocks--, data += 64) process_block(digest, data);
}

void SHA1Start(sha1_state* sha)
{
    sha->digest[0] = 0x67452301;
    sha->digest[1] = 0xEFCDAB89;
    sha->digest[2] = 0x98BADCFE;
    sha->digest[3] = 0x10325476;
    sha->digest[4] = 0xC3D2E1F0;
    sha->length_low = 0;
    sha->length_high = 0;
    sha->block_index = 0;
    sha->computed = 0;
    sha->corrupted = 0;
}

void SHA1Input(sha1_state* sha, const std::uint8_t* bytes, std::size_t count)
{
    if (count == 0) return;
    if (sha->computed || sha->corrupted) {
        sha->corrupted = 1;
        return;
    }
    // The length in bits must fit 64 bits.
    std::uint64_t bits = (static_cast<std::uint64_t>(sha->length_high) << 32) | sha->length_low;
    // Dividing the room left avoids the overflow that count * 8 could hit.
    if (count > (UINT64_MAX - bits) / 8) {
        sha->corrupted = 1;
        return;
    }
    bits += static_cast<std::uint64_t>(count) * 8;
    sha->length_low = static_cast<std::uint32_t>(bits);
    sha->length_high = static_cast<std::uint32_t>(bits >> 32);
    // Whole blocks are hashed where they lie; only the rest is copied.
    if (sha->block_index > 0) {
        std::size_t take = std::min(count, static_cast<std::size_t>(64 - sha->block_index));
        std::memcpy(sha->block + sha->block_index, bytes, take);
        sha->block_index += static_cast<std::int32_t>(take);
        bytes += take;
        count -= take;
        if (sha->block_index < 64) return;
        process_block(sha);
    }
    std::size_t blocks = count / 64;
    if (blocks) process_blocks(sha->digest, bytes, blocks);
    bytes += 64 * blocks;
    count -= 64 * blocks;
    // Here count is below 64 and block is empty, so block_index stays 0 to 63 between calls.
    std::memcpy(sha->block, bytes, count);
    sha->block_index = static_cast<std::int32_t>(count);
}

int SHA1Finish(sha1_state* sha)
{
    if (sha->corrupted) return 0;
    // A repeated call must not pad again: that would change the digest.
    if (!sha->computed) {
        // The 0x80 byte and the 8 length bytes need 9 free places. With 55 bytes held they just
        // fit; with 56 the padding spills into a second block, for which process_block sets
        // block_index back to 0.
        if (sha->block_index >= 56) {
            sha->block[sha->block_index++] = 0x80;
            while (sha->block_index < 64) sha->block[sha->block_index++] = 0;
            process_block(sha);
            while (sha->block_index < 56) sha->block[sha->block_index++] = 0;
        } else {
            sha->block[sha->block_index++] = 0x80;
            while (sha->block_index < 56) sha->block[sha->block_index++] = 0;
        }
        store_be32(sha->block + 56, sha->length_high);
        store_be32(sha->block + 60, sha->length_low);
        process_block(sha);
        sha->computed = 1;
    }
    return 1;
}
