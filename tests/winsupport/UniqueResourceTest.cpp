/*
 * Tests qv::UniqueResource with counting traits, and also the owners built on it for kernel
 * handles, files, find handles, BSTRs, RPC strings and LocalAlloc memory. The counting traits
 * record in g_closes how often each int value is closed, with 0 as the empty value. The fixture
 * clears the map before each test. The cases check that every way of letting go closes each value
 * exactly once, that Release hands a value out unclosed, and that traits with state move along
 * with the value they close.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <map>
#include <string>
#include <utility>

#include "winsupport/BStr.h"
#include "winsupport/LocalMemory.h"
#include "winsupport/RpcHandles.h"
#include "winsupport/UniqueHandle.h"
#include "winsupport/UniqueResource.h"

namespace qvtest {
namespace {

// Values 1..n stand for resources; every close is counted per value.
std::map<int, int> g_closes;

// Stateless traits: Type is the owned value, Invalid gives the empty value, IsValid tells whether
// something is owned, and Close releases a value, which here means counting it per value.
struct CountingTraits {
    using Type = int;
    static Type Invalid() noexcept { return 0; }
    static bool IsValid(Type value) noexcept { return value != 0; }
    static void Close(Type value) noexcept { ++g_closes[value]; }
};
using Counted = qv::UniqueResource<CountingTraits>;

// Traits that carry the place where closes are recorded.
struct RecordingTraits {
    // Close is not static, so the owner has to keep a traits object; this pointer chooses which
    // map records the closes.
    std::map<int, int>* closes = nullptr;
    using Type = int;
    static Type Invalid() noexcept { return 0; }
    static bool IsValid(Type value) noexcept { return value != 0; }
    void Close(Type value) const noexcept { ++(*closes)[value]; }
};

class UniqueResourceTest : public ::testing::Test {
protected:
    void SetUp() override { g_closes.clear(); }
};

TEST_F(UniqueResourceTest, EveryWayOfLettingGoClosesEachValueExactlyOnce) {
    struct Case {
        const char* name;
        void (*run)();
        std::map<int, int> expected;
    };
    const Case cases[] = {
        {"destruction", [] { Counted a(1); }, {{1, 1}}},
        {"reset to another value", [] { Counted a(1); a.Reset(2); }, {{1, 1}, {2, 1}}},
        {"reset to the same value twice", [] { Counted a(1); a.Reset(); a.Reset(); }, {{1, 1}}},
        {"move construction", [] { Counted a(1); Counted b(std::move(a)); EXPECT_FALSE(a.Valid()); }, {{1, 1}}},
        {"move assignment over a held value",
         [] { Counted a(1); Counted b(2); b = std::move(a); EXPECT_EQ(g_closes[2], 1); }, {{1, 1}, {2, 1}}},
        {"self move assignment",
         [] { Counted a(1); Counted& alias = a; a = std::move(alias); EXPECT_EQ(a.Get(), 1); }, {{1, 1}}},
        {"release", [] { Counted a(1); EXPECT_EQ(a.Release(), 1); EXPECT_FALSE(a); }, {}},
        {"receive closes what was held",
         [] { Counted a(1); *a.Receive() = 2; EXPECT_EQ(g_closes[1], 1); EXPECT_EQ(a.Get(), 2); }, {{1, 1}, {2, 1}}},
        {"empty owner", [] { Counted a; a.Reset(); }, {}},
    };
    // Each case runs against a cleared map and is compared with the closes it expects, keyed by
    // value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_closes.clear();
        c.run();
        std::map<int, int> seen;
        // A read such as g_closes[2] inside a case inserts a zero entry even when 2 was never
        // closed, so zero counts are dropped before the comparison.
        for (const auto& [value, count] : g_closes)
            if (count) seen[value] = count;
        EXPECT_EQ(seen, c.expected);
    }
}

TEST_F(UniqueResourceTest, TraitsWithStateCloseThroughTheirOwnObjectAndMoveWithTheValue) {
    std::map<int, int> first, second;
    {
        // a holds 7 and closes into first; b starts empty with traits that point at second.
        qv::UniqueResource<RecordingTraits> a(7, RecordingTraits{&first});
        qv::UniqueResource<RecordingTraits> b(RecordingTraits{&second});
        EXPECT_FALSE(b);
        b = std::move(a);  // b now closes 7 into "first"
        // The move left a empty, so this Reset records no close; the only close is 7 into first,
        // at b's end.
        a.Reset();
    }
    EXPECT_EQ(first, (std::map<int, int>{{7, 1}}));
    EXPECT_TRUE(second.empty());
}

// GetHandleInformation succeeds only on an open handle, so its failure after the scope shows that
// UniqueHandle closed the event.
TEST_F(UniqueResourceTest, AKernelHandleIsReallyClosed) {
    HANDLE raw = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    {
        qv::UniqueHandle event(raw);
        DWORD flags = 0;
        EXPECT_TRUE(::GetHandleInformation(raw, &flags));
    }
    DWORD flags = 0;
    EXPECT_FALSE(::GetHandleInformation(raw, &flags));
}

// UniqueFile starts as INVALID_HANDLE_VALUE and also counts null as empty; UniqueFind starts
// empty, and UniqueHandle counts INVALID_HANDLE_VALUE as empty, so Release returns it without any
// close.
TEST_F(UniqueResourceTest, FileAndFindOwnersTreatBothNullAndInvalidValueAsNone) {
    qv::UniqueFile file;
    EXPECT_EQ(file.Get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(qv::UniqueFile(nullptr));
    qv::UniqueFind find;
    EXPECT_FALSE(find);
    qv::UniqueHandle process(INVALID_HANDLE_VALUE);  // the pseudo handle of nothing: never closed
    EXPECT_FALSE(process);
    EXPECT_EQ(process.Release(), INVALID_HANDLE_VALUE);
}

TEST_F(UniqueResourceTest, BStrKeepsEmbeddedNulsAndHandsOwnershipOver) {
    // The string is built with an explicit length of 3 so the NUL in the middle is kept;
    // SysStringLen returning 3 shows that BStr copied by length rather than stopping at the first
    // NUL.
    const std::wstring text(L"a\0b", 3);
    qv::BStr owned(text);
    EXPECT_EQ(owned.Text(), text);
    EXPECT_EQ(::SysStringLen(owned.Get()), 3u);
    BSTR handedOut = owned.Release();
    EXPECT_FALSE(owned);
    // After Release the owner is empty, and Text then gives an empty string.
    EXPECT_EQ(owned.Text(), std::wstring());
    ::SysFreeString(handedOut);
    // Constructing from a null pointer gives an empty BStr.
    EXPECT_FALSE(qv::BStr(static_cast<const wchar_t*>(nullptr)));
}

TEST_F(UniqueResourceTest, RuntimeAllocatedStringsReadBack) {
    qv::RpcString binding;
    // RpcStringBindingComposeW writes a string allocated by the RPC runtime into the slot that
    // Receive provides, and the RpcString takes ownership of it.
    ASSERT_EQ(::RpcStringBindingComposeW(nullptr, reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(L"ncalrpc")),
                                         nullptr, reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(L"qvtest")),
                                         nullptr, binding.Receive()),
              RPC_S_OK);
    EXPECT_EQ(binding.Text(), L"ncalrpc:[qvtest]");
    EXPECT_EQ(qv::RpcString().Text(), std::wstring());

    int count = 0;
    // CommandLineToArgvW returns a single LocalAlloc block that UniqueLocal owns; the quoted words
    // come back as one argument, which makes count 2.
    qv::UniqueLocal<LPWSTR*> argv(::CommandLineToArgvW(L"x \"two words\"", &count));
    ASSERT_TRUE(argv);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(argv.Get()[1], L"two words");
}

}  // namespace
}  // namespace qvtest
