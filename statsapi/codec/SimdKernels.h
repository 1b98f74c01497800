// Kernels built on AES-NI, PCLMULQDQ and SSSE3/SSE4.1. Compiled with function-level target
// attributes so that the rest of the build needs no instruction-set flags; call them only when
// UseHardwarePath() said yes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qorvel::codec::simd {

void AesExpandKey128(const uint8_t key[16], uint8_t roundKeys[176]) noexcept;
void AesEncryptBlocks(const uint8_t roundKeys[176], const uint8_t* in, uint8_t* out, size_t blocks) noexcept;
// XORs the counter-mode key stream (128-bit big-endian increment of the block) into data.
void AesCtrXor(const uint8_t roundKeys[176], const uint8_t icb[16], uint8_t* data, size_t len) noexcept;

// The key schedule of GHASH: H^1..H^16 in the kernels' internal form, then the Karatsuba halves
// of each. 16-byte aligned.
constexpr size_t kGhashKeyBytes = 512;
void GhashInit(const uint8_t h[16], uint8_t powers[kGhashKeyBytes]) noexcept;
// y = GHASH state in standard byte order; data holds whole 16-byte blocks.
void GhashBlocks(const uint8_t powers[kGhashKeyBytes], uint8_t y[16], const uint8_t* data, size_t blocks) noexcept;

}  // namespace Qorvel::codec::simd
