// AES-128 (FIPS-197) block encryption and counter mode (SP 800-38A, 128-bit big-endian increment
// of the whole counter block). The path is fixed when the key is set: AES-NI when the processor
// has it, CNG otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "winsupport/CryptoHandles.h"

namespace Qorvel::codec {

class CAes128 {
public:
    CAes128() noexcept = default;
    ~CAes128();
    CAes128(const CAes128&) = delete;
    CAes128& operator=(const CAes128&) = delete;

    bool SetKey(const uint8_t key[16]) noexcept;
    void Clear() noexcept;
    bool Ready() const noexcept { return ready_; }
    bool UsesHardware() const noexcept { return hardware_; }
    bool UsesWide() const noexcept { return wide_; }

    // ECB over whole blocks; in and out may be the same buffer.
    bool EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const noexcept;
    // XORs the key stream that starts at the initial counter block icb into data.
    bool CtrXor(const uint8_t icb[16], uint8_t* data, size_t len) const noexcept;

private:
    alignas(16) uint8_t roundKeys_[176] = {};
    bool hardware_ = false;
    bool wide_ = false;  // counter mode on the 256-bit kernel
    bool ready_ = false;
    qv::UniqueBcryptKey cngKey_;
};

}  // namespace Qorvel::codec
