// The cipher object behind the page codec: one per keyed connection (read and write ciphers are
// separate objects). Internal to the codec; tests use it to check the page format directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/Aes128.h"
#include "codec/Ghash.h"
#include "codec/PageCodecLayout.h"

namespace Qorvel::codec {

class CPageCipher {
public:
    CPageCipher() noexcept = default;
    ~CPageCipher();
    CPageCipher(const CPageCipher&) = delete;
    CPageCipher& operator=(const CPageCipher&) = delete;

    // Takes the raw 16-byte key; false (and unkeyed) when a primitive is unavailable.
    bool SetKey(const uint8_t key[kKeySize]) noexcept;
    void Clear() noexcept;
    void CloneFrom(const CPageCipher& other) noexcept;
    bool Keyed() const noexcept { return keyed_; }
    unsigned char* Salt() noexcept { return salt_; }

    // SQLite result codes: SQLITE_OK; for a page that fails authentication SQLITE_NOTADB (page 1)
    // or SQLITE_CORRUPT; SQLITE_IOERR when the codec cannot work (no key, no random numbers).
    int Encrypt(int page, uint8_t* data, int len, int reserved) noexcept;
    // As Encrypt, with a given counter block instead of a random one (known-answer tests).
    int EncryptWithCounterBlock(int page, uint8_t* data, int len, int reserved,
                                const uint8_t icb[kCounterBlockSize]) noexcept;
    int Decrypt(int page, uint8_t* data, int len, int reserved) noexcept;

private:
    bool NextCounterBlock(uint8_t* icb) noexcept;
    bool XorContent(int page, const uint8_t* icb, uint8_t* data, size_t usable) noexcept;
    bool ComputeTag(int page, const uint8_t* data, size_t len, uint8_t tag[kTagSize]) const noexcept;

    CAes128 content_;
    CGcmAuthenticator mac_;
    uint8_t key_[kKeySize] = {};
    bool keyed_ = false;
    uint8_t pool_[512] = {};
    size_t poolUsed_ = sizeof(pool_);
    unsigned char salt_[16] = {};  // the codec keeps no salt; the framework asks for one
};

}  // namespace Qorvel::codec
