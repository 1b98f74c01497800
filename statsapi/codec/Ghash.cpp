/*
 * Computes GHASH and the GCM tag. CGhashKey keeps H both as two 64-bit halves for the portable
 * multiply and, on the hardware path, as the power table built by simd::GhashInit; the path and
 * the wide flag are fixed when the key is set. CGcmAuthenticator derives H by encrypting a zero
 * block with its CAes128, then drives CGhashKey::Update over the IV, the additional data, the
 * ciphertext and the length block.
 */
#include "codec/Ghash.h"

#include <cstring>

#include "codec/CngPrimitives.h"
#include "codec/CpuFeatures.h"
#include "codec/SimdKernels.h"
#include "codec/WideKernels.h"

namespace Qorvel::codec {
namespace {

uint64_t LoadBe64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void StoreBe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// Multiplication in GF(2^128) as SP 800-38D algorithm 1 gives it, without data-dependent branches.
void MultiplyPortable(uint64_t& yHigh, uint64_t& yLow, uint64_t hHigh, uint64_t hLow) {
    uint64_t zHigh = 0, zLow = 0, vHigh = hHigh, vLow = hLow;
    for (int i = 0; i < 128; ++i) {
        // Walks Y from its most significant bit, bit 0 in the standard's numbering, downwards;
        // take is all ones when the bit is set, so the XOR needs no branch.
        const uint64_t bit = i < 64 ? (yHigh >> (63 - i)) & 1 : (yLow >> (127 - i)) & 1;
        const uint64_t take = 0 - bit;
        zHigh ^= vHigh & take;
        zLow ^= vLow & take;
        const uint64_t carry = 0 - (vLow & 1);
        vLow = (vLow >> 1) | (vHigh << 63);
        // Shifting V right multiplies it by x; a bit falling off the low end is reduced back in
        // with the standard's R.
        vHigh = (vHigh >> 1) ^ (0xE100000000000000ull & carry);
    }
    yHigh = zHigh;
    yLow = zLow;
}

void PutBe64Bits(uint8_t* p, uint64_t bytes) { StoreBe64(p, bytes * 8); }

}  // namespace

CGhashKey::~CGhashKey() { Clear(); }

void CGhashKey::Clear() noexcept {
    WipeMemory(powers_, sizeof(powers_));
    WipeMemory(&hHigh_, sizeof(hHigh_));
    WipeMemory(&hLow_, sizeof(hLow_));
    hardware_ = false;
    wide_ = false;
}

void CGhashKey::SetKey(const uint8_t h[16]) noexcept {
    Clear();
    hHigh_ = LoadBe64(h);
    hLow_ = LoadBe64(h + 8);
    if (UseHardwarePath()) {
        simd::GhashInit(h, powers_);
        hardware_ = true;
        wide_ = UseWidePath();
    }
}

void CGhashKey::Update(uint8_t y[16], const uint8_t* data, size_t len) const noexcept {
    const size_t whole = len / 16;
    const size_t tail = len % 16;
    uint8_t last[16] = {};
    // A trailing partial block is copied into a zeroed buffer so both paths hash it as a
    // zero-padded full block.
    if (tail != 0) std::memcpy(last, data + 16 * whole, tail);
    if (hardware_) {
        if (wide_)
            simd::GhashBlocksWide(powers_, y, data, whole);
        else
            simd::GhashBlocks(powers_, y, data, whole);
        if (tail != 0) simd::GhashBlocks(powers_, y, last, 1);
        return;
    }
    uint64_t yHigh = LoadBe64(y), yLow = LoadBe64(y + 8);
    // Runs one extra step for the padded block; the break skips it when len is a multiple of 16.
    for (size_t i = 0; i <= whole; ++i) {
        const uint8_t* block = i < whole ? data + 16 * i : last;
        if (i == whole && tail == 0) break;
        yHigh ^= LoadBe64(block);
        yLow ^= LoadBe64(block + 8);
        MultiplyPortable(yHigh, yLow, hHigh_, hLow_);
    }
    StoreBe64(y, yHigh);
    StoreBe64(y + 8, yLow);
}

bool CGcmAuthenticator::SetKey(const uint8_t key[16]) noexcept {
    Clear();
    uint8_t h[16] = {};
    if (!aes_.SetKey(key) || !aes_.EncryptBlocks(h, h, 1)) {
        Clear();
        return false;
    }
    ghash_.SetKey(h);
    WipeMemory(h, sizeof(h));
    return true;
}

void CGcmAuthenticator::Clear() noexcept {
    aes_.Clear();
    ghash_.Clear();
}

bool CGcmAuthenticator::Tag(const uint8_t* iv, size_t ivLen, const uint8_t* aad, size_t aadLen, const uint8_t* c,
                           size_t cLen, uint8_t tag[16]) const noexcept {
    if (!aes_.Ready() || ivLen == 0) return false;
    uint8_t j0[16] = {};
    // CPageCipher passes its 16-byte counter block as the IV, so page tags always take the GHASH
    // form of J0 below.
    if (ivLen == 12) {
        std::memcpy(j0, iv, 12);
        j0[15] = 1;
    } else {
        uint8_t lengths[16] = {};
        // The IV length block is 64 zero bits then the IV length in bits; for a 16-byte IV its
        // last eight bytes hold 128.
        PutBe64Bits(lengths + 8, ivLen);
        ghash_.Update(j0, iv, ivLen);
        ghash_.Update(j0, lengths, 16);
    }
    uint8_t s[16] = {};
    ghash_.Update(s, aad, aadLen);
    ghash_.Update(s, c, cLen);
    uint8_t lengths[16];
    PutBe64Bits(lengths, aadLen);
    PutBe64Bits(lengths + 8, cLen);
    ghash_.Update(s, lengths, 16);
    if (!aes_.EncryptBlocks(j0, j0, 1)) return false;
    for (int i = 0; i < 16; ++i) tag[i] = static_cast<uint8_t>(j0[i] ^ s[i]);
    return true;
}

}  // namespace Qorvel::codec
