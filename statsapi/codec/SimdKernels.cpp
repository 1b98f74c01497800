/*
 * Implements the 128-bit AES-NI and PCLMULQDQ kernels: the AES-128 key schedule, block encryption,
 * counter mode, and GHASH over a table of key powers. AesExpandKey128 writes the 176-byte schedule
 * that AesEncryptBlocks and AesCtrXor read back through LoadKeys; GhashInit writes the power table
 * that GhashBlocks folds with. Each entry point carries the target attribute so these instructions
 * are enabled only inside it, and it may be called only when the processor has them.
 */
#include "codec/SimdKernels.h"

#include "codec/SimdHelpers.h"

namespace Qorvel::codec::simd {

// Each step derives the next round key from the previous one and the AES round constant for that
// round.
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
        // Each counter block is rebuilt as a full 128-bit icb + index, so a low half of all ones
        // carries into the high half at index 1.
        for (int j = 0; j < 8; ++j) b[j] = _mm_xor_si128(CounterBlock(hi, lo, i + j), rk.k[0]);
        // Round-major order issues eight independent AES instructions per round key, so their
        // latencies overlap.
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
        // A final partial block uses the keystream of counter index blocks and XORs only the tail
        // bytes; for len 20 that is index 1 and 4 bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(stream), EncryptOne(rk, CounterBlock(hi, lo, blocks)));
        for (size_t k = 0; k < tail; ++k) data[16 * blocks + k] ^= stream[k];
    }
}

QV_SIMD_ENTRY void GhashInit(const uint8_t h[16], uint8_t powers[kGhashKeyBytes]) noexcept {
    // H * x^-1: one bit towards x^0, which in the reversed order is a left shift; the bit that
    // leaves (the coefficient of x^0) brings in x^-1 = x^127 + x^6 + x + 1.
    const __m128i raw = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), ByteSwapMask());
    const __m128i shifted = _mm_or_si128(_mm_slli_epi64(raw, 1), _mm_slli_si128(_mm_srli_epi64(raw, 63), 8));
    // Broadcasts bit 127 of raw, the coefficient of x^0, as an all-ones mask that decides whether
    // the x^-1 polynomial is added.
    const __m128i carry = _mm_shuffle_epi32(_mm_srai_epi32(raw, 31), 0xff);
    const __m128i inverse = _mm_set_epi64x(static_cast<long long>(0xC200000000000000ull), 1);
    const __m128i key = _mm_xor_si128(shifted, _mm_and_si128(carry, inverse));
    __m128i power = key;
    for (int n = 1; n <= kGhashPowers; ++n) {
        if (n > 1) power = GfMul(power, key);  // H^(n-1) x^-1 * H x^-1 * x = H^n x^-1
        _mm_store_si128(reinterpret_cast<__m128i*>(powers + 16 * (n - 1)), power);
        // The table holds the sixteen powers first, then their Karatsuba halves sixteen entries
        // later, the layout LoadKey and LoadKeyMid read.
        _mm_store_si128(reinterpret_cast<__m128i*>(powers + 16 * (kGhashPowers + n - 1)), KeyMid(power));
    }
}

QV_SIMD_ENTRY void GhashBlocks(const uint8_t powers[kGhashKeyBytes], uint8_t y[16], const uint8_t* data,
                               size_t blocks) noexcept {
    const __m128i mask = ByteSwapMask();
    __m128i acc = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)), mask);
    size_t i = 0;
    // Eight blocks per reduction; the products of one group are independent of each other.
    for (; i + kNarrowGroup <= blocks; i += kNarrowGroup) acc = FoldBlocks(powers, acc, data + 16 * i, kNarrowGroup);
    if (i < blocks) acc = FoldBlocks(powers, acc, data + 16 * i, static_cast<int>(blocks - i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm_shuffle_epi8(acc, mask));
}

}  // namespace Qorvel::codec::simd
