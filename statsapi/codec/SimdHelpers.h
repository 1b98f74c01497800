// The 128-bit building blocks shared by the kernels: AES rounds, counter blocks and GF(2^128) products in
// the byte-reflected form. Internal to the kernel files; each includes it once.
#pragma once

#include <immintrin.h>

#include <cstdint>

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

// 128x128 carry-less product of two reflected values, unreduced (lo, hi).
QV_SIMD void Mul256(__m128i a, __m128i b, __m128i& lo, __m128i& hi) {
    __m128i t0 = _mm_clmulepi64_si128(a, b, 0x00);
    __m128i t1 = _mm_clmulepi64_si128(a, b, 0x10);
    __m128i t2 = _mm_clmulepi64_si128(a, b, 0x01);
    __m128i t3 = _mm_clmulepi64_si128(a, b, 0x11);
    t1 = _mm_xor_si128(t1, t2);
    lo = _mm_xor_si128(t0, _mm_slli_si128(t1, 8));
    hi = _mm_xor_si128(t3, _mm_srli_si128(t1, 8));
}

// Shifts the 256-bit product left by one (bit reflection) and reduces it modulo
// x^128 + x^7 + x^2 + x + 1.
QV_SIMD __m128i Reduce(__m128i lo, __m128i hi) {
    __m128i t7 = _mm_srli_epi32(lo, 31);
    __m128i t8 = _mm_srli_epi32(hi, 31);
    lo = _mm_slli_epi32(lo, 1);
    hi = _mm_slli_epi32(hi, 1);
    __m128i t9 = _mm_srli_si128(t7, 12);
    t8 = _mm_slli_si128(t8, 4);
    t7 = _mm_slli_si128(t7, 4);
    lo = _mm_or_si128(lo, t7);
    hi = _mm_or_si128(hi, t8);
    hi = _mm_or_si128(hi, t9);

    t7 = _mm_slli_epi32(lo, 31);
    t8 = _mm_slli_epi32(lo, 30);
    t9 = _mm_slli_epi32(lo, 25);
    t7 = _mm_xor_si128(t7, t8);
    t7 = _mm_xor_si128(t7, t9);
    t8 = _mm_srli_si128(t7, 4);
    t7 = _mm_slli_si128(t7, 12);
    lo = _mm_xor_si128(lo, t7);

    __m128i t2 = _mm_srli_epi32(lo, 1);
    __m128i t4 = _mm_srli_epi32(lo, 2);
    __m128i t5 = _mm_srli_epi32(lo, 7);
    t2 = _mm_xor_si128(t2, t4);
    t2 = _mm_xor_si128(t2, t5);
    t2 = _mm_xor_si128(t2, t8);
    lo = _mm_xor_si128(lo, t2);
    return _mm_xor_si128(hi, lo);
}

QV_SIMD __m128i GfMul(__m128i a, __m128i b) {
    __m128i lo, hi;
    Mul256(a, b, lo, hi);
    return Reduce(lo, hi);
}

}  // namespace
}  // namespace Qorvel::codec::simd
