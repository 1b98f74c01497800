#include "codec/SimdKernels.h"

#include <immintrin.h>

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

#define QV_EXPAND(i, rcon) rk[i] = ExpandStep(rk[i - 1], _mm_aeskeygenassist_si128(rk[i - 1], rcon))

QV_SIMD_ENTRY void AesExpandKey128(const uint8_t key[16], uint8_t roundKeys[176]) noexcept {
    __m128i rk[11];
    rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    QV_EXPAND(1, 0x01);
    QV_EXPAND(2, 0x02);
    QV_EXPAND(3, 0x04);
    QV_EXPAND(4, 0x08);
    QV_EXPAND(5, 0x10);
    QV_EXPAND(6, 0x20);
    QV_EXPAND(7, 0x40);
    QV_EXPAND(8, 0x80);
    QV_EXPAND(9, 0x1b);
    QV_EXPAND(10, 0x36);
    for (int i = 0; i < 11; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(roundKeys + 16 * i), rk[i]);
    for (int i = 0; i < 11; ++i) rk[i] = _mm_setzero_si128();
}

#undef QV_EXPAND

QV_SIMD_ENTRY void AesEncryptBlocks(const uint8_t roundKeys[176], const uint8_t* in, uint8_t* out,
                                    size_t blocks) noexcept {
    RoundKeys rk;
    LoadKeys(roundKeys, rk);
    for (size_t i = 0; i < blocks; ++i) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), EncryptOne(rk, b));
    }
}

QV_SIMD_ENTRY void AesCtrXor(const uint8_t roundKeys[176], const uint8_t icb[16], uint8_t* data,
                             size_t len) noexcept {
    RoundKeys rk;
    LoadKeys(roundKeys, rk);
    const uint64_t hi = LoadBe64(icb);
    const uint64_t lo = LoadBe64(icb + 8);
    const size_t blocks = len / 16;
    size_t i = 0;
    // Eight blocks in flight hide the latency of the AES rounds.
    for (; i + 8 <= blocks; i += 8) {
        __m128i b[8];
        for (int j = 0; j < 8; ++j) b[j] = _mm_xor_si128(CounterBlock(hi, lo, i + j), rk.k[0]);
        for (int r = 1; r < 10; ++r)
            for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], rk.k[r]);
        for (int j = 0; j < 8; ++j) {
            __m128i* p = reinterpret_cast<__m128i*>(data + 16 * (i + j));
            b[j] = _mm_aesenclast_si128(b[j], rk.k[10]);
            _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), b[j]));
        }
    }
    for (; i < blocks; ++i) {
        __m128i* p = reinterpret_cast<__m128i*>(data + 16 * i);
        _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), EncryptOne(rk, CounterBlock(hi, lo, i))));
    }
    const size_t tail = len % 16;
    if (tail != 0) {
        uint8_t stream[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(stream), EncryptOne(rk, CounterBlock(hi, lo, blocks)));
        for (size_t k = 0; k < tail; ++k) data[16 * blocks + k] ^= stream[k];
    }
}

QV_SIMD_ENTRY void GhashInit(const uint8_t h[16], uint8_t powers[64]) noexcept {
    const __m128i mask = ByteSwapMask();
    const __m128i h1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), mask);
    const __m128i h2 = GfMul(h1, h1);
    const __m128i h3 = GfMul(h2, h1);
    const __m128i h4 = GfMul(h3, h1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(powers), h1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(powers + 16), h2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(powers + 32), h3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(powers + 48), h4);
}

QV_SIMD_ENTRY void GhashBlocks(const uint8_t powers[64], uint8_t y[16], const uint8_t* data,
                               size_t blocks) noexcept {
    const __m128i mask = ByteSwapMask();
    const __m128i h1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(powers));
    const __m128i h2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(powers + 16));
    const __m128i h3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(powers + 32));
    const __m128i h4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(powers + 48));
    __m128i acc = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)), mask);
    size_t i = 0;
    // Four blocks per reduction: Y' = (Y^X0)H^4 + X1 H^3 + X2 H^2 + X3 H.
    for (; i + 4 <= blocks; i += 4) {
        const __m128i* p = reinterpret_cast<const __m128i*>(data + 16 * i);
        __m128i x0 = _mm_xor_si128(acc, _mm_shuffle_epi8(_mm_loadu_si128(p), mask));
        __m128i x1 = _mm_shuffle_epi8(_mm_loadu_si128(p + 1), mask);
        __m128i x2 = _mm_shuffle_epi8(_mm_loadu_si128(p + 2), mask);
        __m128i x3 = _mm_shuffle_epi8(_mm_loadu_si128(p + 3), mask);
        __m128i lo, hi, l, h;
        Mul256(x0, h4, lo, hi);
        Mul256(x1, h3, l, h);
        lo = _mm_xor_si128(lo, l);
        hi = _mm_xor_si128(hi, h);
        Mul256(x2, h2, l, h);
        lo = _mm_xor_si128(lo, l);
        hi = _mm_xor_si128(hi, h);
        Mul256(x3, h1, l, h);
        lo = _mm_xor_si128(lo, l);
        hi = _mm_xor_si128(hi, h);
        acc = Reduce(lo, hi);
    }
    for (; i < blocks; ++i) {
        __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), mask);
        acc = GfMul(_mm_xor_si128(acc, x), h1);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm_shuffle_epi8(acc, mask));
}

}  // namespace Qorvel::codec::simd
