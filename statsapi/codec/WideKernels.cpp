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

// Two keys side by side, H^n for the earlier block of a pair and H^(n-1) for the later one.
QV_WIDE __m256i KeyPair(const uint8_t* powers, int n) { return _mm256_set_m128i(LoadKey(powers, n - 1), LoadKey(powers, n)); }
QV_WIDE __m256i KeyMidPair(const uint8_t* powers, int n) {
    return _mm256_set_m128i(LoadKeyMid(powers, n - 1), LoadKeyMid(powers, n));
}

// MultiplyInto on two blocks at once.
QV_WIDE void MultiplyPairInto(__m256i x, __m256i key, __m256i keyMid, __m256i& lo, __m256i& mid, __m256i& hi) {
    lo = _mm256_xor_si256(lo, _mm256_clmulepi64_epi128(x, key, 0x00));
    hi = _mm256_xor_si256(hi, _mm256_clmulepi64_epi128(x, key, 0x11));
    const __m256i halves = _mm256_xor_si256(x, _mm256_shuffle_epi32(x, 0x4e));
    mid = _mm256_xor_si256(mid, _mm256_clmulepi64_epi128(halves, keyMid, 0x00));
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
    // Unless the low half of the counter wraps inside this call (a carry into the high half), the
    // counters come from vector additions on the counter in native order, byte-swapped per block.
    const bool noCarry = lo <= UINT64_MAX - blocks;
    const __m256i swap = _mm256_broadcastsi128_si256(ByteSwapMask());
    const __m256i base = _mm256_add_epi64(_mm256_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo),
                                                            static_cast<long long>(hi), static_cast<long long>(lo)),
                                          _mm256_set_epi64x(0, 1, 0, 0));
    const __m256i two = _mm256_set_epi64x(0, 2, 0, 2);
    size_t i = 0;
    // Sixteen blocks in eight registers hide the latency of the AES rounds.
    for (; i + 16 <= blocks; i += 16) {
        __m256i b[8];
        if (noCarry) {
            __m256i counter = _mm256_add_epi64(base, _mm256_set_epi64x(0, static_cast<long long>(i), 0, static_cast<long long>(i)));
            for (int j = 0; j < 8; ++j) {
                b[j] = _mm256_xor_si256(_mm256_shuffle_epi8(counter, swap), k[0]);
                counter = _mm256_add_epi64(counter, two);
            }
        } else {
            for (int j = 0; j < 8; ++j) b[j] = _mm256_xor_si256(CounterPair(hi, lo, i + 2 * j), k[0]);
        }
        for (int r = 1; r < 10; ++r)
            for (int j = 0; j < 8; ++j) b[j] = _mm256_aesenc_epi128(b[j], k[r]);
        for (int j = 0; j < 8; ++j) {
            __m256i* p = reinterpret_cast<__m256i*>(data + 16 * (i + 2 * j));
            b[j] = _mm256_aesenclast_epi128(b[j], k[10]);
            _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p), b[j]));
        }
    }
    if (i * 16 < len) {
        uint8_t rest[16];  // the counter block of block i, for the 128-bit kernel
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), CounterBlock(hi, lo, i));
        AesCtrXor(roundKeys, rest, data + 16 * i, len - 16 * i);
    }
}

QV_WIDE_ENTRY void GhashBlocksWide(const uint8_t powers[kGhashKeyBytes], uint8_t y[16], const uint8_t* data,
                                   size_t blocks) noexcept {
    // Fewer blocks than a group (the page tag's counter block, page number and lengths) go to the
    // 128-bit kernel before the key pairs are built.
    if (blocks < static_cast<size_t>(kGhashPowers)) {
        GhashBlocks(powers, y, data, blocks);
        return;
    }
    constexpr int kPairs = kGhashPowers / 2;
    const __m256i mask = _mm256_broadcastsi128_si256(ByteSwapMask());
    __m256i keys[kPairs], mids[kPairs];
    for (int j = 0; j < kPairs; ++j) {
        keys[j] = KeyPair(powers, kGhashPowers - 2 * j);
        mids[j] = KeyMidPair(powers, kGhashPowers - 2 * j);
    }
    __m128i acc = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)), ByteSwapMask());
    size_t i = 0;
    // Sixteen blocks per reduction, in pairs: at eight the chain from one group's sum through the
    // reduction to the next group, not the products, set the pace. The first pair, the only one
    // that waits for that chain, goes last.
    for (; i + kGhashPowers <= blocks; i += kGhashPowers) {
        const __m256i* p = reinterpret_cast<const __m256i*>(data + 16 * i);
        __m256i lo = _mm256_setzero_si256(), mid = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int j = kPairs - 1; j >= 0; --j) {
            __m256i x = _mm256_shuffle_epi8(_mm256_loadu_si256(p + j), mask);
            if (j == 0) x = _mm256_xor_si256(x, _mm256_zextsi128_si256(acc));
            MultiplyPairInto(x, keys[j], mids[j], lo, mid, hi);
        }
        acc = Reduce(FoldLanes(lo), FoldLanes(mid), FoldLanes(hi));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm_shuffle_epi8(acc, ByteSwapMask()));
    if (i < blocks) GhashBlocks(powers, y, data + 16 * i, blocks - i);
}

}  // namespace Qorvel::codec::simd
