#include "codec/CpuFeatures.h"

#include <atomic>
#include <cpuid.h>

namespace Qorvel::codec {
namespace {

bool DetectHardware() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool pclmul = (ecx & bit_PCLMUL) != 0;
    const bool ssse3 = (ecx & bit_SSSE3) != 0;
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    const bool aes = (ecx & bit_AES) != 0;
    return pclmul && ssse3 && sse41 && aes;
}

#if !defined(__i386__)
// The 256-bit forms, and the system saving the registers that hold them (XCR0: SSE and AVX state).
bool DetectWide() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
    unsigned xcr0 = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 6) != 6) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & bit_AVX2) != 0 && (ecx & bit_VAES) != 0 && (ecx & bit_VPCLMULQDQ) != 0;
}
#endif

std::atomic<bool> g_forceFallback{false};
std::atomic<bool> g_forceNarrow{false};

}  // namespace

bool HardwareSupported() noexcept {
    static const bool available = DetectHardware();
    return available;
}

bool UseHardwarePath() noexcept { return HardwareSupported() && !g_forceFallback.load(std::memory_order_relaxed); }

void ForceFallbackPath(bool force) noexcept { g_forceFallback.store(force, std::memory_order_relaxed); }

bool WideSupported() noexcept {
#if defined(__i386__)
    // The emulated machine that runs the 32-bit tests lacks VPCLMULQDQ, so these kernels could not be
    // tested in that build: it keeps the 128-bit ones.
    return false;
#else
    static const bool available = HardwareSupported() && DetectWide();
    return available;
#endif
}

bool UseWidePath() noexcept {
    return UseHardwarePath() && WideSupported() && !g_forceNarrow.load(std::memory_order_relaxed);
}

void ForceNarrowPath(bool force) noexcept { g_forceNarrow.store(force, std::memory_order_relaxed); }

}  // namespace Qorvel::codec
