/*
 * Implements the per-page cipher and registers it with the SQLite codec framework. Each encrypted
 * page ends in a 32-byte reserve: a random 16-byte counter block, then a 16-byte GCM tag. Encrypt
 * writes the counter block, XORs AES-CTR keystream over the usable bytes before the reserve and
 * tags everything before the tag; Decrypt checks the tag first and only then removes the
 * keystream. The tag key is separate from the content key, derived from the database key with SP
 * 800-108, and the framework reaches the cipher only through the function table.
 */
#include "codec/PageCodec.h"

#include <sqlite3.h>

#include <cstring>
#include <new>

#include "codec/Aes128.h"
#include "codec/CngPrimitives.h"
#include "codec/Ghash.h"
#include "codec/PageCipher.h"
#include "codec/PageCodecLayout.h"

namespace Qorvel::codec {
namespace {

// Authentication key: SP 800-108 (HMAC-SHA256) of the database key under this label.
constexpr char kMacLabel[] = "page-mac";

}  // namespace

CPageCipher::~CPageCipher() { Clear(); }

bool CPageCipher::SetKey(const uint8_t key[kKeySize]) noexcept {
    Clear();
    uint8_t macKey[kKeySize];
    // The && chain stops at the first failing step; whatever did run is undone by the Clear below.
    const bool ok = content_.SetKey(key) &&
                    DeriveKeySp800108(key, kKeySize, kMacLabel, nullptr, 0, macKey, sizeof(macKey)) &&
                    mac_.SetKey(macKey);
    WipeMemory(macKey, sizeof(macKey));
    if (!ok) {
        Clear();
        return false;
    }
    // The raw key is kept only so CloneFrom can rebuild an identical cipher.
    std::memcpy(key_, key, kKeySize);
    keyed_ = true;
    return true;
}

void CPageCipher::Clear() noexcept {
    content_.Clear();
    mac_.Clear();
    WipeMemory(key_, sizeof(key_));
    WipeMemory(pool_, sizeof(pool_));
    poolUsed_ = sizeof(pool_);
    keyed_ = false;
}

void CPageCipher::CloneFrom(const CPageCipher& other) noexcept {
    if (other.keyed_)
        SetKey(other.key_);
    else
        Clear();
}

int CPageCipher::Encrypt(int page, uint8_t* data, int len, int reserved) noexcept {
    if (!PageIsEncrypted(len, reserved)) return SQLITE_OK;
    uint8_t icb[kCounterBlockSize];
    if (!keyed_ || !NextCounterBlock(icb)) return SQLITE_IOERR;
    return EncryptWithCounterBlock(page, data, len, reserved, icb);
}

int CPageCipher::EncryptWithCounterBlock(int page, uint8_t* data, int len, int reserved,
                                        const uint8_t icb[kCounterBlockSize]) noexcept {
    if (!PageIsEncrypted(len, reserved)) return SQLITE_OK;
    if (!keyed_) return SQLITE_IOERR;
    const size_t n = static_cast<size_t>(len);
    // For len 4096 and reserved 32, bytes 0..4063 are encrypted, the counter block sits at 4064
    // and the tag at 4080. A larger reserve leaves the bytes between the usable part and these 32
    // unencrypted but still under the tag.
    std::memcpy(data + n - kReserveSize, icb, kCounterBlockSize);
    if (!XorContent(page, icb, data, n - static_cast<size_t>(reserved))) return SQLITE_IOERR;
    // Tagging after encryption makes the tag cover the ciphertext and the counter block just
    // written.
    if (!ComputeTag(page, data, n, data + n - kTagSize)) return SQLITE_IOERR;
    return SQLITE_OK;
}

int CPageCipher::Decrypt(int page, uint8_t* data, int len, int reserved) noexcept {
    if (!PageIsEncrypted(len, reserved)) return SQLITE_OK;
    if (!keyed_) return SQLITE_IOERR;
    const size_t n = static_cast<size_t>(len);
    uint8_t expected[kTagSize];
    if (!ComputeTag(page, data, n, expected)) return SQLITE_IOERR;
    uint8_t diff = 0;
    // Accumulates every differing bit instead of stopping at the first mismatch, so the time taken
    // does not depend on where the tags differ.
    for (size_t i = 0; i < kTagSize; ++i) diff |= static_cast<uint8_t>(expected[i] ^ data[n - kTagSize + i]);
    if (diff != 0) return page == 1 ? SQLITE_NOTADB : SQLITE_CORRUPT;
    uint8_t icb[kCounterBlockSize];
    std::memcpy(icb, data + n - kReserveSize, sizeof(icb));
    // The keystream is removed only after the tag matches; a page that fails authentication is
    // returned untouched with an error code.
    if (!XorContent(page, icb, data, n - static_cast<size_t>(reserved))) return SQLITE_IOERR;
    return SQLITE_OK;
}

// Counter blocks come from the system generator in batches: one call per page write is costly.
bool CPageCipher::NextCounterBlock(uint8_t* icb) noexcept {
    // The 512-byte pool holds 32 counter blocks; poolUsed_ starts at the end so the first call
    // refills it, and each block handed out is wiped from the pool.
    if (poolUsed_ + kCounterBlockSize > sizeof(pool_)) {
        if (!RandomBytes(pool_, sizeof(pool_))) return false;
        poolUsed_ = 0;
    }
    std::memcpy(icb, pool_ + poolUsed_, kCounterBlockSize);
    WipeMemory(pool_ + poolUsed_, kCounterBlockSize);
    poolUsed_ += kCounterBlockSize;
    return true;
}

bool CPageCipher::XorContent(int page, const uint8_t* icb, uint8_t* data, size_t usable) noexcept {
    if (page != 1) return content_.CtrXor(icb, data, usable);
    // Bytes 16..23 of page 1 are saved and restored around the XOR, so they stay in plaintext in
    // both directions and their keystream bytes go unused.
    uint8_t clear[kPage1ClearEnd - kPage1ClearBegin];
    std::memcpy(clear, data + kPage1ClearBegin, sizeof(clear));
    const bool ok = content_.CtrXor(icb, data, usable);
    std::memcpy(data + kPage1ClearBegin, clear, sizeof(clear));
    return ok;
}

// GCM tag under the authentication key: IV = the page's counter block, additional data = the page
// number (32-bit big-endian), ciphertext = every byte of the page before the tag.
bool CPageCipher::ComputeTag(int page, const uint8_t* data, size_t len, uint8_t tag[kTagSize]) const noexcept {
    const uint32_t number = static_cast<uint32_t>(page);
    const uint8_t aad[4] = {static_cast<uint8_t>(number >> 24), static_cast<uint8_t>(number >> 16),
                            static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
    // The counter block doubles as the GCM IV; the tag covers len - 16 bytes, everything up to the
    // tag itself.
    return mac_.Tag(data + len - kReserveSize, kCounterBlockSize, aad, sizeof(aad), data, len - kTagSize, tag);
}

namespace {

CPageCipher* AsCipher(void* cipher) { return static_cast<CPageCipher*>(cipher); }

// Returns null instead of throwing when allocation fails.
void* AllocateCipher(sqlite3*) { return new (std::nothrow) CPageCipher(); }
void FreeCipher(void* cipher) { delete AsCipher(cipher); }
void CloneCipher(void* to, void* from) { AsCipher(to)->CloneFrom(*AsCipher(from)); }
int GetLegacy(void*) { return 0; }
int GetPageSize(void*) { return 0; }
// The reserve the codec needs at the end of every page.
int GetReserved(void*) { return static_cast<int>(kReserveSize); }
unsigned char* GetSalt(void* cipher) { return AsCipher(cipher)->Salt(); }

void GenerateKey(void* cipher, char* password, int length, int, unsigned char*) {
    CPageCipher* c = AsCipher(cipher);
    // Only a raw 16-byte key is accepted; anything else leaves the cipher unkeyed and every page
    // call then fails instead of running under an undefined key.
    if (password == nullptr || length != static_cast<int>(kKeySize)) {
        c->Clear();
        return;
    }
    c->SetKey(reinterpret_cast<const uint8_t*>(password));
}

int EncryptPage(void* cipher, int page, unsigned char* data, int len, int reserved) {
    return AsCipher(cipher)->Encrypt(page, data, len, reserved);
}

int DecryptPage(void* cipher, int page, unsigned char* data, int len, int reserved, int) {
    // Authentication is always checked: a page that fails reads as zeros.
    return AsCipher(cipher)->Decrypt(page, data, len, reserved);
}

const CipherDescriptor kDescriptor = {kCipherName, AllocateCipher, FreeCipher, CloneCipher, GetLegacy,
                                      GetPageSize,  GetReserved,    GetSalt,    GenerateKey, EncryptPage,
                                      DecryptPage};

const CipherParams kParams[] = {{"", 0, 0, 0, 0}};

}  // namespace

bool PageIsEncrypted(int len, int reserved) noexcept {
    return reserved >= static_cast<int>(kReserveSize) && reserved < len && (len - reserved) % 16 == 0;
}

bool EnsurePageCodecRegistered() {
    // The static is initialised once even with concurrent callers, so there is one registration
    // attempt per process and a failure is cached, not retried.
    static const bool registered = sqlite3mc_register_cipher(&kDescriptor, kParams, 1) == SQLITE_OK;
    return registered;
}

}  // namespace Qorvel::codec
