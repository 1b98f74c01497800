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

std::atomic<bool> g_forceFallback{false};

}  // namespace

bool HardwareSupported() noexcept {
    static const bool available = DetectHardware();
    return available;
}

bool UseHardwarePath() noexcept { return HardwareSupported() && !g_forceFallback.load(std::memory_order_relaxed); }

void ForceFallbackPath(bool force) noexcept { g_forceFallback.store(force, std::memory_order_relaxed); }

}  // namespace Qorvel::codec
