/*
 * Wraps AES-128 with two back ends: hardware AES instructions with an expanded key schedule when
 * the CPU has them, else a CNG ECB key. SetKey picks the back end and must succeed before
 * EncryptBlocks or CtrXor, both of which return false on an object that is not ready. In the CNG
 * back end, CtrXor builds the counter blocks itself and encrypts them in batches.
 */
#include "codec/Aes128.h"

#include <cstring>

#include "codec/CngPrimitives.h"
#include "codec/CpuFeatures.h"
#include "codec/SimdKernels.h"
#include "codec/WideKernels.h"

namespace Qorvel::codec {

CAes128::~CAes128() { Clear(); }

void CAes128::Clear() noexcept {
    // Clearing first means a failed SetKey leaves no trace of the previous key and leaves the
    // object not ready.
    WipeMemory(roundKeys_, sizeof(roundKeys_));
    cngKey_.Reset();
    ready_ = false;
    hardware_ = false;
    wide_ = false;
}

bool CAes128::SetKey(const uint8_t key[16]) noexcept {
    Clear();
    if (UseHardwarePath()) {
        simd::AesExpandKey128(key, roundKeys_);
        hardware_ = true;
        // The wide kernel is only chosen on top of the hardware path; the CNG path never sets it.
        wide_ = UseWidePath();
        ready_ = true;
        return true;
    }
    BCRYPT_ALG_HANDLE alg = AesEcbProvider();
    if (alg == nullptr) return false;
    if (::BCryptGenerateSymmetricKey(alg, cngKey_.Receive(), nullptr, 0, const_cast<PUCHAR>(key), 16, 0) < 0) {
        cngKey_.Reset();
        return false;
    }
    ready_ = true;
    return true;
}

bool CAes128::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const noexcept {
    if (!ready_) return false;
    if (hardware_) {
        simd::AesEncryptBlocks(roundKeys_, in, out, blocks);
        return true;
    }
    while (blocks != 0) {
        // CNG takes a ULONG length; stay far below it.
        const size_t chunk = blocks > 4096 ? 4096 : blocks;
        ULONG written = 0;
        // At most 4096 blocks of 16 bytes is 65536 bytes, so the cast cannot truncate.
        const ULONG bytes = static_cast<ULONG>(chunk * 16);
        if (::BCryptEncrypt(cngKey_.Get(), const_cast<PUCHAR>(in), bytes, nullptr, nullptr, 0, out, bytes, &written, 0) <
                0 ||
            written != bytes)
            return false;
        in += bytes;
        out += bytes;
        blocks -= chunk;
    }
    return true;
}

bool CAes128::CtrXor(const uint8_t icb[16], uint8_t* data, size_t len) const noexcept {
    if (!ready_) return false;
    if (wide_) {
        simd::AesCtrXorWide(roundKeys_, icb, data, len);
        return true;
    }
    if (hardware_) {
        simd::AesCtrXor(roundKeys_, icb, data, len);
        return true;
    }
    // One CNG call per batch of counter blocks, as each call is costly.
    uint64_t hi = 0, lo = 0;
    // The initial counter block is read as a 128-bit big-endian number split into high and low
    // 64-bit halves.
    for (int i = 0; i < 8; ++i) {
        hi = (hi << 8) | icb[i];
        lo = (lo << 8) | icb[8 + i];
    }
    constexpr size_t kBatch = 256;
    uint8_t stream[kBatch * 16];
    bool ok = true;
    size_t offset = 0;
    while (ok && offset < len) {
        const size_t bytes = len - offset < sizeof(stream) ? len - offset : sizeof(stream);
        // A final partial block still needs a whole keystream block: 20 bytes use 2 blocks, and
        // only 20 keystream bytes are applied.
        const size_t blocks = (bytes + 15) / 16;
        for (size_t b = 0; b < blocks; ++b) {
            uint8_t* c = stream + 16 * b;
            for (int i = 0; i < 8; ++i) {
                c[i] = static_cast<uint8_t>(hi >> (56 - 8 * i));
                c[8 + i] = static_cast<uint8_t>(lo >> (56 - 8 * i));
            }
            // The low half carries into the high half, so the counter wraps across all 128 bits.
            if (++lo == 0) ++hi;
        }
        ok = EncryptBlocks(stream, stream, blocks);
        for (size_t k = 0; ok && k < bytes; ++k) data[offset + k] ^= stream[k];
        offset += bytes;
    }
    // The keystream buffer is wiped on both success and failure.
    WipeMemory(stream, sizeof(stream));
    return ok;
}

}  // namespace Qorvel::codec
