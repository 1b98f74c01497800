#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/Aes128.h"
#include "codec/CngPrimitives.h"
#include "codec/Ghash.h"
#include "codec/PageCipher.h"
#include "codec/PageCodecLayout.h"
#include "CodecTestSupport.h"

using namespace Qorvel::codec;
using qvtest::Hex;
using qvtest::ToHex;

namespace {

// Every known-answer test runs on each of the kernels this processor has: the 128-bit AES-NI/PCLMULQDQ
// ones, the CNG/portable ones and the 256-bit VAES/VPCLMULQDQ ones.
class CodecPath : public ::testing::TestWithParam<qvtest::Kernels> {
protected:
    void SetUp() override {
        if (const std::string why = qvtest::Unavailable(GetParam()); !why.empty()) GTEST_SKIP() << why;
        guard_ = std::make_unique<qvtest::PathGuard>(GetParam());
    }
    void TearDown() override { guard_.reset(); }
    bool Fallback() const { return GetParam() == qvtest::Kernels::Fallback; }
    bool Wide() const { return GetParam() == qvtest::Kernels::Wide; }

private:
    std::unique_ptr<qvtest::PathGuard> guard_;
};

std::string Ecb(const std::string& key, const std::string& block, bool expectHardware, bool expectWide) {
    CAes128 aes;
    auto k = Hex(key);
    auto b = Hex(block);
    EXPECT_TRUE(aes.SetKey(k.data()));
    EXPECT_EQ(expectHardware, aes.UsesHardware());
    EXPECT_EQ(expectWide, aes.UsesWide());
    EXPECT_TRUE(aes.EncryptBlocks(b.data(), b.data(), b.size() / 16));
    return ToHex(b.data(), b.size());
}

TEST_P(CodecPath, Aes128Fips197) {
    // FIPS-197 appendix C.1 and appendix B.
    EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a",
              Ecb("000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", !Fallback(), Wide()));
    EXPECT_EQ("3925841d02dc09fbdc118597196a0b32",
              Ecb("2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", !Fallback(), Wide()));
}

const char kCtrKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kCtrPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kCtrCipher[] =
    "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
    "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee";

TEST_P(CodecPath, CtrSp80038a) {
    // SP 800-38A F.5.1 (CTR-AES128.Encrypt), whole and cut inside a block.
    CAes128 aes;
    ASSERT_TRUE(aes.SetKey(Hex(kCtrKey).data()));
    auto icb = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    for (size_t len : {size_t{64}, size_t{37}, size_t{16}, size_t{1}}) {
        auto data = Hex(kCtrPlain);
        data.resize(len);
        ASSERT_TRUE(aes.CtrXor(icb.data(), data.data(), data.size()));
        EXPECT_EQ(std::string(kCtrCipher).substr(0, 2 * len), ToHex(data.data(), data.size())) << len;
    }
}

TEST_P(CodecPath, CtrCarriesAcrossTheWholeCounterBlock) {
    // The increment runs over all 128 bits: ...ffff + 1 carries into the high half.
    CAes128 aes;
    ASSERT_TRUE(aes.SetKey(Hex(kCtrKey).data()));
    auto icb = Hex("0001020304050607fffffffffffffffd");
    auto counters = Hex(
        "0001020304050607fffffffffffffffd0001020304050607fffffffffffffffe0001020304050607ffffffffffffffff"
        "00010203040506080000000000000000000102030405060800000000000000010001020304050608000000000000000200010203040506080000000000000003"
        "00010203040506080000000000000004000102030405060800000000000000050001020304050608000000000000000600010203040506080000000000000007");
    std::vector<uint8_t> expected(counters.size());
    ASSERT_TRUE(aes.EncryptBlocks(counters.data(), expected.data(), counters.size() / 16));
    std::vector<uint8_t> stream(counters.size() - 5, 0);  // ends inside the last block
    ASSERT_TRUE(aes.CtrXor(icb.data(), stream.data(), stream.size()));
    EXPECT_EQ(ToHex(expected.data(), stream.size()), ToHex(stream.data(), stream.size()));
}

// The known answers are a few blocks long; pages are 254 blocks. Counter mode and GHASH over lengths on both
// sides of each kernel's batch (16 and 8 blocks) and of a page's content answer as the portable kernels do,
// with the counter carrying into its high half inside a batch.
TEST_P(CodecPath, LongInputsAnswerAsThePortableKernels) {
    const auto key = Hex(kCtrKey);
    // One counter block whose low half carries into the high one inside a batch, one that never carries.
    const std::vector<uint8_t> icbs[] = {Hex("0001020304050607fffffffffffffff6"), Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")};
    const auto h = Hex("66e94bd4ef8a2c3b884cfa59ca342b2e");
    std::vector<uint8_t> input(4101);
    uint32_t seed = 12345;
    for (uint8_t& byte : input) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    CAes128 portableAes, aes;
    CGhashKey portableGhash, ghash;
    {
        qvtest::PathGuard portable(qvtest::Kernels::Fallback);
        ASSERT_TRUE(portableAes.SetKey(key.data()));
        portableGhash.SetKey(h.data());
    }
    qvtest::PathGuard tested(GetParam());
    ASSERT_TRUE(aes.SetKey(key.data()));
    ghash.SetKey(h.data());
    ASSERT_EQ(Wide(), aes.UsesWide());
    ASSERT_EQ(Wide(), ghash.UsesWide());
    for (size_t len : {0, 1, 15, 16, 17, 100, 127, 128, 129, 255, 256, 257, 271, 272, 273, 511, 4064, 4096, 4101}) {
        for (const auto& icb : icbs) {
            std::vector<uint8_t> expected(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(len)), got = expected;
            ASSERT_TRUE(portableAes.CtrXor(icb.data(), expected.data(), len));
            ASSERT_TRUE(aes.CtrXor(icb.data(), got.data(), len));
            EXPECT_EQ(ToHex(expected.data(), len), ToHex(got.data(), len))
                << "counter mode from " << ToHex(icb.data(), 16) << ", " << len << " bytes";
        }
        uint8_t expectedState[16] = {1, 2, 3}, gotState[16] = {1, 2, 3};
        portableGhash.Update(expectedState, input.data(), len);
        ghash.Update(gotState, input.data(), len);
        EXPECT_EQ(ToHex(expectedState, 16), ToHex(gotState, 16)) << "GHASH, " << len << " bytes";
    }
}

struct GcmCase {
    const char* name;
    const char* key;
    const char* iv;
    const char* aad;
    const char* cipher;
    const char* tag;
};

const char kGcmKey[] = "feffe9928665731c6d6a8f9467308308";
const char kGcmC3[] =
    "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
    "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985";
const char kGcmC4[] =
    "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
    "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091";
const char kGcmC6[] =
    "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca7"
    "01e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca417034c34aee5";
const char kGcmAad[] = "feedfacedeadbeeffeedfacedeadbeefabaddad2";

// GCM test cases 1-4 and 6 (AES-128) of the original GCM submission, the usual SP 800-38D check.
const GcmCase kGcmCases[] = {
    {"Empty", "00000000000000000000000000000000", "000000000000000000000000", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"OneBlock", "00000000000000000000000000000000", "000000000000000000000000", "",
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"FourBlocks", kGcmKey, "cafebabefacedbaddecaf888", "", kGcmC3, "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"AadAndPartialBlock", kGcmKey, "cafebabefacedbaddecaf888", kGcmAad, kGcmC4, "5bc94fbc3221a5db94fae95ae7121a47"},
    {"LongIv", kGcmKey,
     "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a"
     "57a637b39b",
     kGcmAad, kGcmC6, "619cc5aefffe0bfa462af43c1699d050"},
};

TEST_P(CodecPath, GcmTagKnownAnswers) {
    for (const GcmCase& c : kGcmCases) {
        CGcmAuthenticator mac;
        ASSERT_TRUE(mac.SetKey(Hex(c.key).data()));
        EXPECT_EQ(!Fallback(), mac.UsesHardware());
        EXPECT_EQ(Wide(), mac.UsesWide());
        auto iv = Hex(c.iv), aad = Hex(c.aad), cipher = Hex(c.cipher);
        uint8_t tag[16];
        ASSERT_TRUE(mac.Tag(iv.data(), iv.size(), aad.data(), aad.size(), cipher.data(), cipher.size(), tag));
        EXPECT_EQ(c.tag, ToHex(tag, 16)) << c.name;
    }
}

// GHASH folds blocks in groups of 8 or 16; every length up to 40 blocks, from a state other than
// zero and under keys whose premultiplication carries or not, must agree with the bit-by-bit
// multiplication of the fallback path.
TEST_P(CodecPath, GhashAgreesWithThePortableMultiplicationAtEveryLength) {
    std::vector<uint8_t> data(4096 + 40);
    uint32_t seed = 0x9e3779b9;
    for (uint8_t& b : data) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    // Keys with the top and bottom coefficient set and clear, where the key's premultiplication carries.
    for (const char* h : {"66e94bd4ef8a2c3b884cfa59ca342b2e", "80000000000000000000000000000001",
                          "00000000000000000000000000000001", "ffffffffffffffffffffffffffffffff"}) {
        CGhashKey ghash, portable;
        {
            qvtest::PathGuard fallback(qvtest::Kernels::Fallback);
            portable.SetKey(Hex(h).data());
        }
        qvtest::PathGuard tested(GetParam());
        ghash.SetKey(Hex(h).data());
        ASSERT_EQ(!Fallback(), ghash.UsesHardware());
        ASSERT_EQ(Wide(), ghash.UsesWide());
        ASSERT_FALSE(portable.UsesHardware());
        std::vector<size_t> lengths;
        for (size_t n = 0; n <= 40 * 16; ++n) lengths.push_back(n);
        for (size_t n : {size_t{4064}, size_t{4080}, size_t{4096}, size_t{4096 + 40}}) lengths.push_back(n);
        for (size_t len : lengths) {
            uint8_t a[16], b[16];
            std::memcpy(a, data.data() + len % 23, 16);  // a state other than zero
            std::memcpy(b, a, 16);
            ghash.Update(a, data.data(), len);
            portable.Update(b, data.data(), len);
            ASSERT_EQ(ToHex(b, 16), ToHex(a, 16)) << "key " << h << ", " << len << " bytes";
        }
    }
}

// Pages encrypted by an independent implementation of docs/page-codec.md (key 00..0f, counter
// block whose low half wraps inside the page; plaintext byte i = 7i+3, page 1 starting with the
// SQLite header string, reserve zeroed).
struct PageCase {
    int page;
    int size;
    int reserve;
    const char* head;  // first 32 bytes
    const char* tail;  // last 48 bytes
};

const PageCase kPageCases[] = {
    {1, 512, 32, "8c605e94b17244378e59413906630542737a81888f969da4756fa8114fe70bb8",
     "f0b1ec0de907ebe101f206f18f16672cf0f1f2f3f4f5f6f7fffffffffffffffe77970ab4e4b315388c626ea933383b9d"},
    {2, 512, 32, "dc3b03e5da314965da696508251d532ec2b158ed5a820f80756fa8114fe70bb8",
     "f0b1ec0de907ebe101f206f18f16672cf0f1f2f3f4f5f6f7fffffffffffffffe2a985d9569ca3ee836a0689a69bbc9b8"},
    {7, 1024, 48, "dc3b03e5da314965da696508251d532ec2b158ed5a820f80756fa8114fe70bb8",
     "00000000000000000000000000000000f0f1f2f3f4f5f6f7fffffffffffffffe8be05faa771099b401ebdbce3dd75b1d"},
};

std::vector<uint8_t> PlainPage(const PageCase& c) {
    std::vector<uint8_t> page(static_cast<size_t>(c.size));
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7 + 3);
    if (c.page == 1) std::memcpy(page.data(), "SQLite format 3", 16);
    std::fill(page.end() - c.reserve, page.end(), 0);
    return page;
}

const uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST_P(CodecPath, PageFormatKnownAnswers) {
    CPageCipher cipher;
    ASSERT_TRUE(cipher.SetKey(kKey));
    auto icb = Hex("f0f1f2f3f4f5f6f7fffffffffffffffe");
    for (const PageCase& c : kPageCases) {
        auto plain = PlainPage(c);
        auto page = plain;
        ASSERT_EQ(0, cipher.EncryptWithCounterBlock(c.page, page.data(), c.size, c.reserve, icb.data()));
        EXPECT_EQ(c.head, ToHex(page.data(), 32)) << c.page;
        EXPECT_EQ(c.tail, ToHex(page.data() + page.size() - 48, 48)) << c.page;
        ASSERT_EQ(0, cipher.Decrypt(c.page, page.data(), c.size, c.reserve));
        EXPECT_TRUE(std::equal(plain.begin(), plain.end() - c.reserve, page.begin())) << c.page;
    }
}

TEST_P(CodecPath, HmacSha256Rfc4231AndKeyDerivation) {
    uint8_t out[32];
    const std::vector<uint8_t> key1(20, 0x0b);
    ASSERT_TRUE(HmacSha256(key1.data(), key1.size(), reinterpret_cast<const uint8_t*>("Hi There"), 8, out));
    EXPECT_EQ("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", ToHex(out, 32));
    const char data2[] = "what do ya want for nothing?";
    ASSERT_TRUE(HmacSha256(reinterpret_cast<const uint8_t*>("Jefe"), 4, reinterpret_cast<const uint8_t*>(data2),
                           sizeof(data2) - 1, out));
    EXPECT_EQ("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", ToHex(out, 32));
    // SP 800-108 counter mode: HMAC(key, 00000001 || "page-mac" || 00 || 00000080), first 16 bytes.
    uint8_t derived[16];
    ASSERT_TRUE(DeriveKeySp800108(kKey, 16, "page-mac", nullptr, 0, derived, 16));
    EXPECT_EQ("95370870357c3fca0075f184301dade9", ToHex(derived, 16));
}

INSTANTIATE_TEST_SUITE_P(Paths, CodecPath,
                         ::testing::Values(qvtest::Kernels::Hardware, qvtest::Kernels::Fallback, qvtest::Kernels::Wide),
                         [](const ::testing::TestParamInfo<qvtest::Kernels>& info) { return qvtest::PathName(info.param); });

}  // namespace
