#include "codec/WideKernels.h"

#include "codec/SimdHelpers.h"
#include "codec/SimdKernels.h"

#define QV_WIDE_TARGET "vaes,vpclmulqdq,avx2,aes,pclmul,ssse3,sse4.1"
// 32-bit Windows only promises 4-byte stack alignment; entry points realign for the 32-byte spills.
#if defined(__i386__)
#define QV_WIDE_ENTRY __attribute__((target(QV_WIDE_TARGET), force_align_arg_pointer))
#else
#define QV_WIDE_ENTRY __attribute__((target(QV_WIDE_TARGET)))
#endif
#define QV_WIDE static inline __attribute__((target(QV_WIDE_TARGET), always_inline))

namespace Qorvel::codec::simd {
namespace {

// Blocks index and index + 1 of the counter sequence, in memory order.
QV_WIDE __m256i CounterPair(uint64_t hi, uint64_t lo, uint64_t index) {
    return _mm256_set_m128i(CounterBlock(hi, lo, index + 1), CounterBlock(hi, lo, index));
}

// The counter block of block index, as bytes for the 128-bit kernel.
void AdvanceCounter(uint64_t hi, uint64_t lo, uint64_t index, uint8_t icb[16]) {
    const uint64_t l = lo + index;
    const uint64_t h = hi + (l < lo ? 1 : 0);
    for (int i = 0; i < 8; ++i) {
        icb[i] = static_cast<uint8_t>(h >> (56 - 8 * i));
        icb[8 + i] = static_cast<uint8_t>(l >> (56 - 8 * i));
    }
}

// Mul256 in each 128-bit lane.
QV_WIDE void Mul256Lanes(__m256i a, __m256i b, __m256i& lo, __m256i& hi) {
    __m256i t0 = _mm256_clmulepi64_epi128(a, b, 0x00);
    __m256i t1 = _mm256_clmulepi64_epi128(a, b, 0x10);
    __m256i t2 = _mm256_clmulepi64_epi128(a, b, 0x01);
    __m256i t3 = _mm256_clmulepi64_epi128(a, b, 0x11);
    t1 = _mm256_xor_si256(t1, t2);
    lo = _mm256_xor_si256(t0, _mm256_slli_si256(t1, 8));
    hi = _mm256_xor_si256(t3, _mm256_srli_si256(t1, 8));
}

QV_WIDE __m128i Power(const uint8_t* powers, int n) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(powers + 16 * (n - 1)));
}

QV_WIDE __m128i FoldLanes(__m256i v) { return _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }

}  // namespace

QV_WIDE_ENTRY void AesCtrXorWide(const uint8_t roundKeys[176], const uint8_t icb[16], uint8_t* data,
                                 size_t len) noexcept {
    __m256i k[11];
    for (int i = 0; i < 11; ++i)
        k[i] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys + 16 * i)));
    const uint64_t hi = LoadBe64(icb);
    const uint64_t lo = LoadBe64(icb + 8);
    const size_t blocks = len / 16;
    size_t i = 0;
    // Sixteen blocks in eight registers hide the latency of the AES rounds.
    for (; i + 16 <= blocks; i += 16) {
        __m256i b[8];
        for (int j = 0; j < 8; ++j) b[j] = _mm256_xor_si256(CounterPair(hi, lo, i + 2 * j), k[0]);
        for (int r = 1; r < 10; ++r)
            for (int j = 0; j < 8; ++j) b[j] = _mm256_aesenc_epi128(b[j], k[r]);
        for (int j = 0; j < 8; ++j) {
            __m256i* p = reinterpret_cast<__m256i*>(data + 16 * (i + 2 * j));
            b[j] = _mm256_aesenclast_epi128(b[j], k[10]);
            _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p), b[j]));
        }
    }
    if (i * 16 < len) {
        uint8_t rest[16];
        AdvanceCounter(hi, lo, i, rest);
        AesCtrXor(roundKeys, rest, data + 16 * i, len - 16 * i);
    }
}

QV_WIDE_ENTRY void GhashInitWide(const uint8_t h[16], uint8_t powers[128]) noexcept {
    GhashInit(h, powers);
    const __m128i h1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(powers));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(powers + 48));
    for (int i = 4; i < 8; ++i) {
        next = GfMul(next, h1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(powers + 16 * i), next);
    }
}

QV_WIDE_ENTRY void GhashBlocksWide(const uint8_t powers[128], uint8_t y[16], const uint8_t* data,
                                   size_t blocks) noexcept {
    const __m256i mask = _mm256_broadcastsi128_si256(ByteSwapMask());
    // Lane 0 multiplies the earlier block of each pair.
    const __m256i h87 = _mm256_set_m128i(Power(powers, 7), Power(powers, 8));
    const __m256i h65 = _mm256_set_m128i(Power(powers, 5), Power(powers, 6));
    const __m256i h43 = _mm256_set_m128i(Power(powers, 3), Power(powers, 4));
    const __m256i h21 = _mm256_set_m128i(Power(powers, 1), Power(powers, 2));
    __m128i acc = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)), ByteSwapMask());
    size_t i = 0;
    // Eight blocks per reduction: Y' = (Y^X0)H^8 + X1 H^7 + ... + X7 H.
    for (; i + 8 <= blocks; i += 8) {
        const __m256i* p = reinterpret_cast<const __m256i*>(data + 16 * i);
        const __m256i x01 = _mm256_xor_si256(_mm256_shuffle_epi8(_mm256_loadu_si256(p), mask), _mm256_zextsi128_si256(acc));
        __m256i lo, hi, l, h;
        Mul256Lanes(x01, h87, lo, hi);
        Mul256Lanes(_mm256_shuffle_epi8(_mm256_loadu_si256(p + 1), mask), h65, l, h);
        lo = _mm256_xor_si256(lo, l);
        hi = _mm256_xor_si256(hi, h);
        Mul256Lanes(_mm256_shuffle_epi8(_mm256_loadu_si256(p + 2), mask), h43, l, h);
        lo = _mm256_xor_si256(lo, l);
        hi = _mm256_xor_si256(hi, h);
        Mul256Lanes(_mm256_shuffle_epi8(_mm256_loadu_si256(p + 3), mask), h21, l, h);
        lo = _mm256_xor_si256(lo, l);
        hi = _mm256_xor_si256(hi, h);
        acc = Reduce(FoldLanes(lo), FoldLanes(hi));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm_shuffle_epi8(acc, ByteSwapMask()));
    if (i < blocks) GhashBlocks(powers, y, data + 16 * i, blocks - i);
}

}  // namespace Qorvel::codec::simd
