/*
 * Wraps the CNG calls the codec needs. Both algorithm providers are opened on first use inside one
 * function-local static and shared for the life of the process; a provider that fails to open or
 * configure is left null, and each user checks for that. HmacSha256 creates a keyed hash object
 * per call, and DeriveKeySp800108 builds its input once and calls HmacSha256 once per 32-byte
 * output block.
 */
#include "codec/CngPrimitives.h"

#include <cstring>

#include "winsupport/CryptoHandles.h"

namespace Qorvel::codec {
namespace {

// Non-negative NTSTATUS values are success codes; negative ones are errors.
bool Ok(NTSTATUS status) { return status >= 0; }

struct Providers {
    qv::UniqueBcryptAlg aesEcb;
    qv::UniqueBcryptAlg hmacSha256;

    Providers() {
        if (!Ok(::BCryptOpenAlgorithmProvider(aesEcb.Receive(), BCRYPT_AES_ALGORITHM, nullptr, 0)) ||
            !Ok(::BCryptSetProperty(aesEcb.Get(), BCRYPT_CHAINING_MODE,
                                    reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                                    sizeof(BCRYPT_CHAIN_MODE_ECB), 0))) {
            // A provider that opened but could not be switched to ECB is released, so
            // AesEcbProvider reports null rather than a provider in the wrong mode.
            aesEcb.Reset();
        }
        if (!Ok(::BCryptOpenAlgorithmProvider(hmacSha256.Receive(), BCRYPT_SHA256_ALGORITHM, nullptr,
                                              BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
            hmacSha256.Reset();
        }
    }
};

const Providers& GetProviders() noexcept {
    static const Providers providers;
    return providers;
}

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

void WipeMemory(void* p, size_t len) noexcept {
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    while (len--) *b++ = 0;
}

BCRYPT_ALG_HANDLE AesEcbProvider() noexcept { return GetProviders().aesEcb.Get(); }

bool HmacSha256(const uint8_t* key, size_t keyLen, const uint8_t* data, size_t dataLen, uint8_t out[32]) noexcept {
    BCRYPT_ALG_HANDLE alg = GetProviders().hmacSha256.Get();
    // CNG takes ULONG lengths, so anything above 32 bits is refused rather than truncated.
    if (alg == nullptr || keyLen > 0xFFFFFFFFu || dataLen > 0xFFFFFFFFu) return false;
    qv::UniqueBcryptHash hash;
    if (!Ok(::BCryptCreateHash(alg, hash.Receive(), nullptr, 0, const_cast<PUCHAR>(key),
                               static_cast<ULONG>(keyLen), 0)))
        return false;
    if (dataLen != 0 &&
        !Ok(::BCryptHashData(hash.Get(), const_cast<PUCHAR>(data), static_cast<ULONG>(dataLen), 0)))
        return false;
    return Ok(::BCryptFinishHash(hash.Get(), out, 32, 0));
}

bool DeriveKeySp800108(const uint8_t* key, size_t keyLen, const char* label, const uint8_t* context,
                       size_t contextLen, uint8_t* out, size_t outLen) noexcept {
    const size_t labelLen = std::strlen(label);
    uint8_t input[256];
    // Input layout is 4-byte counter, label, zero byte, context, 4-byte bit length; with the
    // 8-byte page-mac label and no context that is 17 bytes. The outLen cap keeps outLen*8 within
    // 32 bits.
    if (4 + labelLen + 1 + contextLen + 4 > sizeof(input) || outLen > 0x1FFFFFFFu) return false;
    size_t n = 4;
    std::memcpy(input + n, label, labelLen);
    n += labelLen;
    input[n++] = 0;
    if (contextLen != 0) std::memcpy(input + n, context, contextLen);
    n += contextLen;
    PutBe32(input + n, static_cast<uint32_t>(outLen * 8));
    n += 4;
    bool ok = true;
    uint8_t block[32];
    // One HMAC per 32 bytes of output, with i rewritten into the first four bytes each pass; for
    // outLen 16 a single pass with i = 1 runs and keeps the first 16 bytes of the block.
    for (uint32_t i = 1, done = 0; ok && done < outLen; ++i) {
        PutBe32(input, i);
        ok = HmacSha256(key, keyLen, input, n, block);
        const size_t take = outLen - done < 32 ? outLen - done : 32;
        if (ok) std::memcpy(out + done, block, take);
        done += static_cast<uint32_t>(take);
    }
    WipeMemory(block, sizeof(block));
    return ok;
}

bool RandomBytes(uint8_t* out, size_t len) noexcept {
    if (len > 0xFFFFFFFFu) return false;
    return Ok(::BCryptGenRandom(nullptr, out, static_cast<ULONG>(len), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace Qorvel::codec
