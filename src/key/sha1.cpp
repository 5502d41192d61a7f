#include "sha1.h"

namespace {

std::uint32_t rol(std::uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}

void process_block(sha1_state* sha)
{
    std::uint32_t w[80];
    for (int t = 0; t < 16; t++)
        w[t] = static_cast<std::uint32_t>(sha->block[t * 4]) << 24 |
               static_cast<std::uint32_t>(sha->block[t * 4 + 1]) << 16 |
               static_cast<std::uint32_t>(sha->block[t * 4 + 2]) << 8 | sha->block[t * 4 + 3];
    for (int t = 16; t < 80; t++) w[t] = rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    std::uint32_t a = sha->digest[0], b = sha->digest[1], c = sha->digest[2], d = sha->digest[3], e = sha->digest[4];
    for (int t = 0; t < 80; t++) {
        std::uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        std::uint32_t tmp = rol(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = tmp;
    }
    sha->digest[0] += a;
    sha->digest[1] += b;
    sha->digest[2] += c;
    sha->digest[3] += d;
    sha->digest[4] += e;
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
    for (std::size_t i = 0; i < count && !sha->corrupted; i++) {
        sha->block[sha->block_index++] = bytes[i];
        sha->length_low += 8;
        if (sha->length_low == 0 && ++sha->length_high == 0) sha->corrupted = 1;
        if (sha->block_index == 64) process_block(sha);
    }
}

int SHA1Finish(sha1_state* sha)
{
    if (sha->corrupted) return 0;
    if (!sha->computed) {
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
