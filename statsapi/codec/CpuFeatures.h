// Run-time choice between the processor's AES/carry-less multiply instructions and the fallbacks.
#pragma once

namespace Qorvel::codec {

// True when the processor offers AES-NI, PCLMULQDQ, SSSE3 and SSE4.1 and the fallback is not forced.
bool UseHardwarePath() noexcept;

// Whether the processor has those instructions, whatever the seam says.
bool HardwareSupported() noexcept;

// Test seam: forces the CNG/portable path for primitives keyed after the call.
void ForceFallbackPath(bool force) noexcept;

// True on the hardware path of the 64-bit build when the processor also offers VAES, VPCLMULQDQ and AVX2,
// the system keeps their 256-bit registers, and the 128-bit kernels are not forced.
bool UseWidePath() noexcept;
bool WideSupported() noexcept;
// Test seam: forces the 128-bit kernels for primitives keyed after the call.
void ForceNarrowPath(bool force) noexcept;

}  // namespace Qorvel::codec
