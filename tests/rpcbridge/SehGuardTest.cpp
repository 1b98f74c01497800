/*
 * Exercises QvSehGuardedCall, which runs a callback with a context under a structured exception
 * guard. The tests expect it to return 0 when the body returns and leave the code untouched. When
 * an exception is caught they expect 1, with the exception code stored through the last pointer if
 * one is given. A filter callback chooses which codes the guard takes; with a null filter every
 * code is taken. A declined code unwinds to an enclosing guard. The cases cover raised and
 * hardware exceptions, nesting, many threads, and a real RPC stub call whose runtime raises
 * instead of returning.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <rpc.h>

#include <atomic>
#include <thread>
#include <vector>

#include "BridgeControl.h"
#include "SehGuard.h"

namespace {

// EXCEPTION_NONCONTINUABLE makes any attempt to resume after this raise fail, so the only way
// forward is the guard's handler.
void RaiseCode(void* context) { ::RaiseException(*static_cast<DWORD*>(context), EXCEPTION_NONCONTINUABLE, 0, nullptr); }

// A nonzero result accepts the code; everything else is declined.
int OnlyServerUnavailable(unsigned long code) { return code == RPC_S_SERVER_UNAVAILABLE; }

TEST(SehGuard, BodyThatReturnsIsNotCaught) {
    int ran = 0;
    unsigned long code = 77;
    // The body increments the counter and returns normally, so no exception is involved.
    EXPECT_EQ(0, QvSehGuardedCall([](void* c) { ++*static_cast<int*>(c); }, &ran, nullptr, &code));
    EXPECT_EQ(1, ran);
    EXPECT_EQ(77u, code);  // untouched
}

TEST(SehGuard, CatchesRaisedCodesAndKeepsWorkingAfterwards) {
    const DWORD codes[] = {RPC_S_SERVER_UNAVAILABLE, RPC_S_CALL_FAILED_DNE, RPC_S_UNKNOWN_IF, RPC_S_INVALID_BINDING,
                           0xE0001234u, EXCEPTION_ACCESS_VIOLATION};
    for (DWORD raised : codes) {
        unsigned long code = 0;
        ASSERT_EQ(1, QvSehGuardedCall(RaiseCode, &raised, nullptr, &code)) << raised;
        EXPECT_EQ(raised, code);
        int ran = 0;  // the thread's guard chain is intact for the next call
        // A plain call directly after each catch shows that a caught exception leaves this thread
        // able to guard again.
        EXPECT_EQ(0, QvSehGuardedCall([](void* c) { ++*static_cast<int*>(c); }, &ran, nullptr, nullptr));
        EXPECT_EQ(1, ran);
    }
}

TEST(SehGuard, CatchesAHardwareFault) {
    unsigned long code = 0;
    // The context is null, so the body writes through a null pointer and faults in hardware.
    EXPECT_EQ(1, QvSehGuardedCall([](void* c) { *static_cast<volatile int*>(c) = 1; }, nullptr, nullptr, &code));
    EXPECT_EQ(static_cast<unsigned long>(EXCEPTION_ACCESS_VIOLATION), code);
}

// innerResult starts at -1 so that a value never assigned shows the inner guard was unwound rather
// than returned.
struct Nested {
    DWORD raised;
    int innerResult = -1;
};

TEST(SehGuard, DeclinedCodeTravelsToTheOuterGuard) {
    Nested nested{RPC_S_CALL_FAILED_DNE};
    unsigned long outerCode = 0;
    int outer = QvSehGuardedCall(
        [](void* c) {
            auto* n = static_cast<Nested*>(c);
            // The filter declines RPC_S_CALL_FAILED_DNE, so the exception passes this guard and is
            // caught by the outer one, which has no filter.
            n->innerResult = QvSehGuardedCall(RaiseCode, &n->raised, OnlyServerUnavailable, nullptr);
        },
        &nested, nullptr, &outerCode);
    EXPECT_EQ(1, outer);
    EXPECT_EQ(static_cast<unsigned long>(RPC_S_CALL_FAILED_DNE), outerCode);
    EXPECT_EQ(-1, nested.innerResult);  // the inner guard was left by the exception

    // The accepted code stays with the inner guard.
    nested = Nested{RPC_S_SERVER_UNAVAILABLE};
    EXPECT_EQ(0, QvSehGuardedCall(
                     [](void* c) {
                         auto* n = static_cast<Nested*>(c);
                         n->innerResult = QvSehGuardedCall(RaiseCode, &n->raised, OnlyServerUnavailable, nullptr);
                     },
                     &nested, nullptr, nullptr));
    EXPECT_EQ(1, nested.innerResult);
}

TEST(SehGuard, ThreadsCatchTheirOwnExceptions) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 300; ++i) {
                // Each thread raises codes of its own; for example t = 3, i = 7 gives 0xE0000000 +
                // 3007, so a code delivered to the wrong thread shows as a mismatch.
                DWORD raised = 0xE0000000u + static_cast<DWORD>(t * 1000 + i);
                unsigned long code = 0;
                if (QvSehGuardedCall(RaiseCode, &raised, nullptr, &code) != 1 || code != raised) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, wrong.load());
}

struct OpenCall {
    RPC_BINDING_HANDLE binding;
    BRIDGE_LINK link;
};

TEST(SehGuard, CatchesTheRuntimesExceptionFromAStubCall) {
    RPC_BINDING_HANDLE binding = nullptr;
    ASSERT_EQ(RPC_S_OK, ::RpcBindingFromStringBindingW(
                            reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(L"ncalrpc:[qv_seh_nobody_listens]")),
                            &binding));
    // The link is preset to 1 so that an untouched value proves the stub never returned a result.
    OpenCall call{binding, reinterpret_cast<BRIDGE_LINK>(1)};
    unsigned long code = 0;
    int caught = QvSehGuardedCall(
        [](void* c) {
            auto* call = static_cast<OpenCall*>(c);
            // With nobody listening on the endpoint, the RPC runtime reports the failure by
            // raising RPC_S_SERVER_UNAVAILABLE rather than by a return value.
            call->link = CallBridgeControlOpen(call->binding);
        },
        &call, nullptr, &code);
    EXPECT_EQ(1, caught);
    EXPECT_EQ(static_cast<unsigned long>(RPC_S_SERVER_UNAVAILABLE), code);
    EXPECT_EQ(reinterpret_cast<BRIDGE_LINK>(1), call.link);  // the call never returned
    ::RpcBindingFree(&binding);
}

}  // namespace
