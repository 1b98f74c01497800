// Kernels built on VAES and VPCLMULQDQ over 256-bit registers: two blocks per instruction where the
// 128-bit kernels take one. Compiled with function-level target attributes like those; call them only
// when UseWidePath() said yes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/SimdKernels.h"

namespace Qorvel::codec::simd {

// As AesCtrXor, sixteen blocks at a time.
void AesCtrXorWide(const uint8_t roundKeys[176], const uint8_t icb[16], uint8_t* data, size_t len) noexcept;

// As GhashBlocks, on GhashInit's key schedule, two blocks per instruction.
void GhashBlocksWide(const uint8_t powers[kGhashKeyBytes], uint8_t y[16], const uint8_t* data, size_t blocks) noexcept;

}  // namespace Qorvel::codec::simd
