// GHASH of SP 800-38D and the GCM authentication tag built on it. PCLMULQDQ when the processor
// has it, a constant-time portable multiplication otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/Aes128.h"
#include "codec/SimdKernels.h"

namespace Qorvel::codec {

class CGhashKey {
public:
    CGhashKey() noexcept = default;
    ~CGhashKey();
    CGhashKey(const CGhashKey&) = delete;
    CGhashKey& operator=(const CGhashKey&) = delete;

    void SetKey(const uint8_t h[16]) noexcept;
    void Clear() noexcept;
    bool UsesHardware() const noexcept { return hardware_; }
    bool UsesWide() const noexcept { return wide_; }

    // Folds data into the state y; a final partial block is padded with zeros.
    void Update(uint8_t y[16], const uint8_t* data, size_t len) const noexcept;

private:
    alignas(16) uint8_t powers_[simd::kGhashKeyBytes] = {};
    uint64_t hHigh_ = 0;
    uint64_t hLow_ = 0;
    bool hardware_ = false;
    bool wide_ = false;
};

// GCM tag (SP 800-38D, algorithm 4 steps 1, 2, 5, 6) over additional data A and ciphertext C:
// T = E_K(J0) xor GHASH_H(A || pad || C || pad || [len A]_64 || [len C]_64), H = E_K(0^128),
// J0 = IV || 0^31 || 1 for a 12-byte IV, else GHASH_H(IV || pad || 0^64 || [len IV]_64).
class CGcmAuthenticator {
public:
    bool SetKey(const uint8_t key[16]) noexcept;
    void Clear() noexcept;
    bool Ready() const noexcept { return aes_.Ready(); }
    bool UsesHardware() const noexcept { return aes_.UsesHardware() && ghash_.UsesHardware(); }
    bool UsesWide() const noexcept { return ghash_.UsesWide(); }

    bool Tag(const uint8_t* iv, size_t ivLen, const uint8_t* aad, size_t aadLen, const uint8_t* c, size_t cLen,
             uint8_t tag[16]) const noexcept;

private:
    CAes128 aes_;
    CGhashKey ghash_;
};

}  // namespace Qorvel::codec
