// The 128-bit building blocks shared by the kernels: AES rounds, counter blocks and GF(2^128)
// products in the byte-reflected form. Internal to the kernel files.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "codec/SimdKernels.h"

// 32-bit Windows only promises 4-byte stack alignment; entry points realign for SSE spills.
#if defined(__i386__)
#define QV_SIMD_ENTRY __attribute__((target("aes,pclmul,ssse3,sse4.1"), force_align_arg_pointer))
#else
#define QV_SIMD_ENTRY __attribute__((target("aes,pclmul,ssse3,sse4.1")))
#endif
#define QV_SIMD static inline __attribute__((target("aes,pclmul,ssse3,sse4.1"), always_inline))

namespace Qorvel::codec::simd {
namespace {

QV_SIMD __m128i ExpandStep(__m128i key, __m128i assist) {
    assist = _mm_shuffle_epi32(assist, 0xff);
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, assist);
}

struct RoundKeys {
    __m128i k[11];
};

QV_SIMD void LoadKeys(const uint8_t* roundKeys, RoundKeys& rk) {
    for (int i = 0; i < 11; ++i) rk.k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys + 16 * i));
}

QV_SIMD __m128i EncryptOne(const RoundKeys& rk, __m128i b) {
    b = _mm_xor_si128(b, rk.k[0]);
    for (int r = 1; r < 10; ++r) b = _mm_aesenc_si128(b, rk.k[r]);
    return _mm_aesenclast_si128(b, rk.k[10]);
}

inline uint64_t LoadBe64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

QV_SIMD __m128i CounterBlock(uint64_t hi, uint64_t lo, uint64_t index) {
    const uint64_t l = lo + index;
    const uint64_t h = hi + (l < lo ? 1 : 0);
    return _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(l)), static_cast<long long>(__builtin_bswap64(h)));
}

QV_SIMD __m128i ByteSwapMask() { return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

// GHASH works on blocks with their bytes reversed: bit 127 - j of the register is the coefficient
// of x^j. The carry-less product of two such registers is then the reversed form of a*b*x, so the
// key is kept premultiplied by x^-1 and the product comes out as a*b, 256 bits wide.
QV_SIMD __m128i ReflectedPolynomial() {
    // x^128 = x^7 + x^2 + x + 1, in the reversed bit order, as the high 64 bits of the fold.
    return _mm_set_epi64x(0, static_cast<long long>(0xC200000000000000ull));
}

// The three Karatsuba products of one block, added into the sums: lo and hi are the outer
// products, mid the product of the halves' sums (keyMid holds the key's in its low 64 bits).
QV_SIMD void MultiplyInto(__m128i x, __m128i key, __m128i keyMid, __m128i& lo, __m128i& mid, __m128i& hi) {
    lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(x, key, 0x00));
    hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(x, key, 0x11));
    const __m128i halves = _mm_xor_si128(x, _mm_shuffle_epi32(x, 0x4e));
    mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(halves, keyMid, 0x00));
}

// Reduces the summed 256-bit product modulo x^128 + x^7 + x^2 + x + 1. The degrees above 127
// sit in the low register; each step folds its lowest 64 bits (the highest degrees) onto the next
// 128 with one carry-less product.
QV_SIMD __m128i Reduce(__m128i lo, __m128i mid, __m128i hi) {
    mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
    lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
    hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
    const __m128i poly = ReflectedPolynomial();
    lo = _mm_xor_si128(_mm_shuffle_epi32(lo, 0x4e), _mm_clmulepi64_si128(lo, poly, 0x00));
    lo = _mm_xor_si128(_mm_shuffle_epi32(lo, 0x4e), _mm_clmulepi64_si128(lo, poly, 0x00));
    return _mm_xor_si128(hi, lo);
}

// The Karatsuba half of a key: its two 64-bit halves XORed, in the low half.
QV_SIMD __m128i KeyMid(__m128i key) { return _mm_xor_si128(key, _mm_shuffle_epi32(key, 0x4e)); }

// a * b * x; with b a key (premultiplied by x^-1) that is a * H^k.
QV_SIMD __m128i GfMul(__m128i a, __m128i b) {
    __m128i lo = _mm_setzero_si128(), mid = _mm_setzero_si128(), hi = _mm_setzero_si128();
    MultiplyInto(a, b, KeyMid(b), lo, mid, hi);
    return Reduce(lo, mid, hi);
}

// Powers of H in the key schedule; the 128-bit kernel folds eight blocks per reduction, the
// 256-bit one sixteen.
constexpr int kGhashPowers = 16;
constexpr int kNarrowGroup = 8;

QV_SIMD __m128i LoadKey(const uint8_t* powers, int n) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(powers + 16 * (n - 1)));
}

QV_SIMD __m128i LoadKeyMid(const uint8_t* powers, int n) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(powers + 16 * (kGhashPowers + n - 1)));
}

// Folds n (1..16) blocks into acc at once: acc' = (acc ^ X0) H^n + X1 H^(n-1) + ... + X(n-1) H.
QV_SIMD __m128i FoldBlocks(const uint8_t* powers, __m128i acc, const uint8_t* data, int n) {
    const __m128i mask = ByteSwapMask();
    __m128i lo = _mm_setzero_si128(), mid = _mm_setzero_si128(), hi = _mm_setzero_si128();
    // The first block, the only one that waits for the previous group, goes last.
    for (int j = n - 1; j >= 0; --j) {
        __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * j)), mask);
        if (j == 0) x = _mm_xor_si128(x, acc);
        MultiplyInto(x, LoadKey(powers, n - j), LoadKeyMid(powers, n - j), lo, mid, hi);
    }
    return Reduce(lo, mid, hi);
}

}  // namespace
}  // namespace Qorvel::codec::simd
