// SHA-1 blocks with the x86 SHA extensions (four rounds an instruction).
// Elsewhere, or where the processor lacks them, the portable code runs.
#include "sha1_blocks.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

namespace {

// SHA (leaf 7, EBX bit 29), SSSE3 (leaf 1, ECX bit 9) and SSE4.1 (bit 19).
int cpu_has_sha()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 9)) || !(c & (1u << 19))) return 0;
    if (__get_cpuid_max(0, nullptr) < 7) return 0;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & (1u << 29)) != 0;
}

const int has_sha = cpu_has_sha();

// Four rounds with round function F on the message words in w, plus E.
template <int F> __attribute__((target("sha,sse4.1"))) __m128i four_rounds(__m128i abcd, __m128i e_plus_w)
{
    return _mm_sha1rnds4_epu32(abcd, e_plus_w, F);
}

__attribute__((target("sha,sse4.1,ssse3"))) void blocks_with_sha(std::uint32_t* digest, const std::uint8_t* data,
                                                                 std::size_t blocks)
{
    // The instructions keep A (and E) in the highest lane.
    const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digest)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(digest[4]), 0, 0, 0);
    for (; blocks > 0; blocks--, data += 64) {
        const __m128i abcd_start = abcd, e_start = e0;
        // w[i]: the message words of rounds 4i to 4i+3.
        __m128i w[20];
        for (int i = 0; i < 4; i++)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);
        for (int i = 4; i < 20; i++)
            w[i] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[i - 4], w[i - 3]), w[i - 2]), w[i - 1]);
        __m128i e = _mm_add_epi32(e0, w[0]);
        __m128i before = abcd;
        for (int i = 0; i < 20; i++) {
            before = abcd;
            if (i < 5)
                abcd = four_rounds<0>(abcd, e);
            else if (i < 10)
                abcd = four_rounds<1>(abcd, e);
            else if (i < 15)
                abcd = four_rounds<2>(abcd, e);
            else
                abcd = four_rounds<3>(abcd, e);
            if (i < 19) e = _mm_sha1nexte_epu32(before, w[i + 1]);
        }
        e0 = _mm_sha1nexte_epu32(before, e_start);
        abcd = _mm_add_epi32(abcd, abcd_start);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digest), _mm_shuffle_epi32(abcd, 0x1B));
    digest[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

} // namespace

int sha1_blocks_hardware(std::uint32_t* digest, const std::uint8_t* data, std::size_t blocks)
{
    if (!has_sha) return 0;
    blocks_with_sha(digest, data, blocks);
    return 1;
}

#else

int sha1_blocks_hardware(std::uint32_t*, const std::uint8_t*, std::size_t)
{
    return 0;
}

#endif
