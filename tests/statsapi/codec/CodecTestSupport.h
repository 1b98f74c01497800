// Shared helpers of the page codec tests.
#pragma once

#include <cstdint>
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

// Selects the hardware or the fallback path for primitives keyed while it lives.
class PathGuard {
public:
    explicit PathGuard(bool fallback) { Qorvel::codec::ForceFallbackPath(fallback); }
    ~PathGuard() { Qorvel::codec::ForceFallbackPath(false); }
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;
};

inline bool HardwareAvailable() { return Qorvel::codec::HardwareSupported(); }

inline std::string PathName(bool fallback) { return fallback ? "Fallback" : "Hardware"; }

}  // namespace qvtest
