// Primitives taken from CNG: HMAC-SHA256, the SP 800-108 key derivation built on it, the system
// random generator, and the shared AES algorithm provider of the fallback path.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <cstddef>
#include <cstdint>

namespace Qorvel::codec {

bool HmacSha256(const uint8_t* key, size_t keyLen, const uint8_t* data, size_t dataLen, uint8_t out[32]) noexcept;

// SP 800-108 KDF in counter mode, PRF HMAC-SHA256, 32-bit counter and length fields:
// K(i) = HMAC(key, [i]_32 || label || 0x00 || context || [outLen*8]_32).
bool DeriveKeySp800108(const uint8_t* key, size_t keyLen, const char* label, const uint8_t* context,
                       size_t contextLen, uint8_t* out, size_t outLen) noexcept;

bool RandomBytes(uint8_t* out, size_t len) noexcept;

// AES provider in ECB mode, opened once per process; null when CNG has none.
BCRYPT_ALG_HANDLE AesEcbProvider() noexcept;

// Overwrites secrets so that the compiler cannot drop the stores.
void WipeMemory(void* p, size_t len) noexcept;

}  // namespace Qorvel::codec
