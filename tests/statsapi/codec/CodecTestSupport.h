// Shared helpers of the page codec tests.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "codec/CpuFeatures.h"

namespace qvtest {

inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The kernels a test runs on: the processor's 128-bit AES-NI/PCLMULQDQ ones, the CNG/portable fallback,
// or the 256-bit VAES/VPCLMULQDQ ones.
enum class Kernels { Hardware, Fallback, Wide };

// Selects the kernels for primitives keyed while it lives.
class PathGuard {
public:
    explicit PathGuard(Kernels kernels) {
        Qorvel::codec::ForceFallbackPath(kernels == Kernels::Fallback);
        Qorvel::codec::ForceNarrowPath(kernels == Kernels::Hardware);
    }
    ~PathGuard() {
        Qorvel::codec::ForceFallbackPath(false);
        Qorvel::codec::ForceNarrowPath(false);
    }
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;
};

inline bool HardwareAvailable() { return Qorvel::codec::HardwareSupported(); }

// Why those kernels cannot run here: empty when they can.
inline std::string Unavailable(Kernels kernels) {
#if defined(__i386__)
    if (kernels == Kernels::Wide) return "the 32-bit build keeps the 128-bit kernels";
#endif
    switch (kernels) {
        case Kernels::Hardware: return Qorvel::codec::HardwareSupported() ? "" : "no AES-NI/PCLMULQDQ on this processor";
        case Kernels::Wide: return Qorvel::codec::WideSupported() ? "" : "no VAES/VPCLMULQDQ/AVX2 on this processor";
        default: return "";
    }
}

inline std::string PathName(Kernels kernels) {
    switch (kernels) {
        case Kernels::Hardware: return "Hardware";
        case Kernels::Wide: return "Wide";
        default: return "Fallback";
    }
}

// Names the kernels in test output.
inline void PrintTo(Kernels kernels, std::ostream* out) { *out << PathName(kernels); }

}  // namespace qvtest
