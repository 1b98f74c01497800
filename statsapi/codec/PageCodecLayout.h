// Layout constants of the page codec (see docs/page-codec.md).
#pragma once

#include <cstddef>

namespace Qorvel::codec {

constexpr char kCipherName[] = "aes128ctr_gmac";
constexpr size_t kKeySize = 16;
constexpr size_t kReserveSize = 32;       // counter block, then tag, at the very end of the page
constexpr size_t kCounterBlockSize = 16;
constexpr size_t kTagSize = 16;
constexpr size_t kPage1ClearBegin = 16;   // page size, format versions, reserve, payload fractions
constexpr size_t kPage1ClearEnd = 24;

// Whether a page of len bytes with this reserve is encrypted at all; otherwise it passes through.
bool PageIsEncrypted(int len, int reserved) noexcept;

}  // namespace Qorvel::codec
