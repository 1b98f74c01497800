// Run-time choice between the processor's AES/carry-less multiply instructions and the fallbacks.
#pragma once

namespace Qorvel::codec {

// True when the processor offers AES-NI, PCLMULQDQ, SSSE3 and SSE4.1 and the fallback is not forced.
bool UseHardwarePath() noexcept;

// Whether the processor has those instructions, whatever the seam says.
bool HardwareSupported() noexcept;

// Test seam: forces the CNG/portable path for primitives keyed after the call.
void ForceFallbackPath(bool force) noexcept;

}  // namespace Qorvel::codec
