// Server and client of the bridge in one process, through the pieces behind the exports.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "BridgeClient.h"
#include "BridgeControl.h"
#include "BridgeServer.h"
#include "Launcher.h"
#include "OriginProbe.h"
#include "RpcTestHelpers.h"
#include "SehGuard.h"
#include "winsupport/UniqueHandle.h"

namespace {

class CountingPlatform : public qvrpc::CLaunchPlatform {
public:
    int freedBindings = 0;
    void FreeBinding(RPC_BINDING_HANDLE* binding) override {
        ++freedBindings;
        CLaunchPlatform::FreeBinding(binding);
    }
};

BridgeConnection* ConnectSoon(qvrpc::CLaunchPlatform& platform, const std::wstring& endpoint) {
    unsigned long raise = 0;
    for (int attempt = 0; attempt < 250; ++attempt) {
        BridgeConnection* connection = qvrpc::Connect(platform, 0, endpoint.c_str(), nullptr, nullptr, 0, &raise);
        if (connection || raise) return connection;
        ::Sleep(20);
    }
    return nullptr;
}

// The close of a link to a server that has stopped fails; the binding is released all the same.
TEST(InProcessBridge, DisconnectAfterTheServerStoppedStillFreesTheBinding) {
    std::wstring endpoint = qvtest::UniqueName(L"qv_inproc");
    BOOL ran = FALSE;
    std::thread server([&] { ran = qvrpc::RunServer(OriginProbe_v1_0_s_ifspec, 0, endpoint.c_str(), 30000, 30000); });
    CountingPlatform platform;
    BridgeConnection* connection = ConnectSoon(platform, endpoint);
    ASSERT_NE(nullptr, connection);
    EXPECT_NE(nullptr, *connection->linkHolder);
    int freedBefore = platform.freedBindings;

    DWORD start = ::GetTickCount();
    qvrpc::StopServer();  // returns once the monitor has ended
    server.join();
    EXPECT_TRUE(ran);
    EXPECT_LT(::GetTickCount() - start, 5000u);

    EXPECT_TRUE(qvrpc::Disconnect(platform, &connection));
    EXPECT_EQ(nullptr, connection);
    EXPECT_EQ(freedBefore + 1, platform.freedBindings);
}

TEST(InProcessBridge, DisconnectFromALiveServerFreesTheBindingAndTheServerGoesIdle) {
    std::wstring endpoint = qvtest::UniqueName(L"qv_inproc");
    BOOL ran = FALSE;
    std::thread server([&] { ran = qvrpc::RunServer(OriginProbe_v1_0_s_ifspec, 0, endpoint.c_str(), 30000, 200); });
    CountingPlatform platform;
    BridgeConnection* connection = ConnectSoon(platform, endpoint);
    ASSERT_NE(nullptr, connection);
    int freedBefore = platform.freedBindings;
    EXPECT_TRUE(qvrpc::Disconnect(platform, &connection));
    EXPECT_EQ(freedBefore + 1, platform.freedBindings);
    server.join();  // idle after the close: the run ends by itself
    EXPECT_TRUE(ran);
}

struct ProbeCall {
    RPC_BINDING_HANDLE binding = nullptr;
    LONG result = -1;
};

// The probe interface through a client binding to the endpoint: its result, or -1 when the call raised.
LONG CallProbeOver(const std::wstring& endpoint) {
    RPC_WSTR text = nullptr;
    ::RpcStringBindingComposeW(nullptr, reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(L"ncalrpc")), nullptr,
                               reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(endpoint.c_str())), nullptr, &text);
    ProbeCall call;
    const RPC_STATUS bound = ::RpcBindingFromStringBindingW(text, &call.binding);
    ::RpcStringFreeW(&text);
    if (bound != RPC_S_OK) return -1;
    if (QvSehGuardedCall([](void* c) {
            auto* p = static_cast<ProbeCall*>(c);
            p->result = CallProbe(p->binding);
        },
                         &call, nullptr, nullptr) != 0)
        call.result = -1;
    ::RpcBindingFree(&call.binding);
    return call.result;
}

// A run whose server state cannot be created registers nothing, so it has nothing to unregister: the
// interface that the host serves on its own stays reachable.
TEST(InProcessBridge, RunThatCannotCreateItsStateLeavesTheHostsOwnInterface) {
    const std::wstring own = qvtest::UniqueName(L"qv_host_own");
    ASSERT_EQ(RPC_S_OK, ::RpcServerRegisterIfEx(OriginProbe_v1_0_s_ifspec, nullptr, nullptr,
                                                RPC_IF_ALLOW_CALLBACKS_WITH_NO_AUTH, RPC_C_LISTEN_MAX_CALLS_DEFAULT,
                                                nullptr));
    ASSERT_EQ(RPC_S_OK, ::RpcServerUseProtseqEpW(reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(L"ncalrpc")), 10,
                                                 reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(own.c_str())),
                                                 nullptr));
    ASSERT_EQ(RPC_S_OK, ::RpcServerListen(1, RPC_C_LISTEN_MAX_CALLS_DEFAULT, TRUE));
    EXPECT_EQ(1, CallProbeOver(own));

    qvrpc::EventFactory previous = qvrpc::SetServerEventFactoryForTesting(qvtest::RefuseEvent);
    ::SetLastError(0);
    const BOOL ran = qvrpc::RunServer(OriginProbe_v1_0_s_ifspec, 0, qvtest::UniqueName(L"qv_inproc").c_str(), 200, 200);
    const DWORD error = ::GetLastError();
    qvrpc::SetServerEventFactoryForTesting(previous);
    EXPECT_FALSE(ran);
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES), error);

    EXPECT_EQ(1, CallProbeOver(own));
    EXPECT_EQ(RPC_S_OK, ::RpcServerUnregisterIf(OriginProbe_v1_0_s_ifspec, nullptr, TRUE));  // it was still there
    if (::RpcMgmtStopServerListening(nullptr) == RPC_S_OK) ::RpcMgmtWaitServerListen();
}

// How often the server's message (plain ASCII) appears in the captured output.
size_t CountOf(const std::string& output, const wchar_t* message) {
    std::string text;
    for (const wchar_t* c = message; *c; ++c) text += static_cast<char>(*c);
    size_t count = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++count;
    return count;
}

// A client's calls as the runtime's threads would run them, placed right after the monitor's looks at
// the links: the run's first link opens just after the first look, and closes just after the second.
struct LinkAfterTheFirstLook {
    int looks = 0;
    BRIDGE_LINK link = nullptr;
};
LinkAfterTheFirstLook* g_afterLook = nullptr;

void OpenAfterTheFirstLookCloseAfterTheSecond() {
    LinkAfterTheFirstLook& run = *g_afterLook;
    ++run.looks;
    if (run.looks == 1) {
        run.link = BridgeControlOpen(nullptr);
    } else if (run.looks == 2) {
        BridgeControlClose(&run.link);
    }
}

// The first link is no return from idle: the run says once that it is idle, after that link has
// closed, and never that someone came back.
TEST(InProcessBridge, FirstLinkOpeningAsTheMonitorFirstLooksIsNoReturnFromIdle) {
    const std::wstring endpoint = qvtest::UniqueName(L"qv_inproc");
    qv::UniqueHandle ended(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(ended);
    LinkAfterTheFirstLook run;
    g_afterLook = &run;
    const qvrpc::MonitorLookHook previousHook =
        qvrpc::SetMonitorLookHookForTesting(OpenAfterTheFirstLookCloseAfterTheSecond);
    testing::internal::CaptureStdout();
    BOOL ran = FALSE;
    std::thread server([&] {
        ran = qvrpc::RunServer(OriginProbe_v1_0_s_ifspec, 0, endpoint.c_str(), 30000, 200);
        ::SetEvent(ended.Get());
    });
    // Idle after the close: the run ends by itself within a few monitor passes.
    const bool endedIdle = ::WaitForSingleObject(ended.Get(), 30000) == WAIT_OBJECT_0;
    for (int attempt = 0; attempt < 300 && ::WaitForSingleObject(ended.Get(), 100) != WAIT_OBJECT_0; ++attempt)
        qvrpc::StopServer();
    server.join();
    const std::string output = testing::internal::GetCapturedStdout();
    qvrpc::SetMonitorLookHookForTesting(previousHook);
    g_afterLook = nullptr;
    if (::RpcMgmtStopServerListening(nullptr) == RPC_S_OK) ::RpcMgmtWaitServerListen();

    EXPECT_TRUE(endedIdle) << output;
    EXPECT_TRUE(ran);
    EXPECT_GE(run.looks, 3);
    EXPECT_EQ(nullptr, run.link);
    EXPECT_EQ(1u, CountOf(output, qvrpc::kIdleMessage)) << output;
    EXPECT_EQ(0u, CountOf(output, qvrpc::kBusyAgainMessage)) << output;
}

// Stop requests placed while a run is starting, before it has a monitor: on the run's own thread, from
// another thread, and as a client's shutdown call.
enum class EarlyStop { OwnThread, OtherThread, ClientShutdown };

struct EarlyStopRun {
    EarlyStop how = EarlyStop::OwnThread;
    std::vector<qv::UniqueHandle> events;  // the run's events, seen through the factory
    qv::UniqueHandle stopperReturned;
    std::thread stopper;
    LONG shutdownResult = 0;
};
EarlyStopRun* g_early = nullptr;

HANDLE WINAPI WatchedEvent(LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL initial, LPCWSTR name) {
    HANDLE event = ::CreateEventW(security, manual, initial, name);
    HANDLE copy = nullptr;
    if (event && ::DuplicateHandle(::GetCurrentProcess(), event, ::GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0))
        g_early->events.emplace_back(copy);
    return event;
}

// Runs on the run's thread, once the run is in progress and before it registers or listens.
void StopWhileStarting() {
    EarlyStopRun& run = *g_early;
    if (run.how == EarlyStop::OwnThread) {
        qvrpc::StopServer();  // cannot wait for its own thread: it only leaves the request
        return;
    }
    run.stopper = std::thread([&run] {
        if (run.how == EarlyStop::ClientShutdown) {
            run.shutdownResult = BridgeControlShutdown(nullptr);
        } else {
            qvrpc::StopServer();
        }
        ::SetEvent(run.stopperReturned.Get());
    });
    // Go on once the request has left its mark on the run's events (a stopper that waits for the run to
    // end never returns before), or once the stopper has returned without one.
    std::vector<HANDLE> marks;
    for (const qv::UniqueHandle& event : run.events) marks.push_back(event.Get());
    marks.push_back(run.stopperReturned.Get());
    ::WaitForMultipleObjects(static_cast<DWORD>(marks.size()), marks.data(), FALSE, 30000);
}

TEST(InProcessBridge, StopWhileTheRunStartsEndsItOnceItsMonitorRuns) {
    for (EarlyStop how : {EarlyStop::OwnThread, EarlyStop::OtherThread, EarlyStop::ClientShutdown}) {
        SCOPED_TRACE(static_cast<int>(how));
        EarlyStopRun run;
        run.how = how;
        run.stopperReturned.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(run.stopperReturned);
        g_early = &run;
        const qvrpc::EventFactory previousFactory = qvrpc::SetServerEventFactoryForTesting(WatchedEvent);
        const qvrpc::RunStartHook previousHook = qvrpc::SetRunStartHookForTesting(StopWhileStarting);

        // Waits without end for a first link: only the stop can end the run.
        const std::wstring endpoint = qvtest::UniqueName(L"qv_inproc");
        qv::UniqueHandle ended(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(ended);
        BOOL ran = FALSE;
        std::thread server([&] {
            ran = qvrpc::RunServer(OriginProbe_v1_0_s_ifspec, 0, endpoint.c_str(), INFINITE, INFINITE);
            ::SetEvent(ended.Get());
        });
        const bool endedByTheRequest = ::WaitForSingleObject(ended.Get(), 30000) == WAIT_OBJECT_0;
        EXPECT_TRUE(endedByTheRequest) << "the stop request was lost";
        // A lost request leaves the run waiting: a stop once its monitor runs ends it.
        for (int attempt = 0; attempt < 300 && ::WaitForSingleObject(ended.Get(), 100) != WAIT_OBJECT_0; ++attempt)
            qvrpc::StopServer();
        server.join();
        if (run.stopper.joinable()) run.stopper.join();
        qvrpc::SetRunStartHookForTesting(previousHook);
        qvrpc::SetServerEventFactoryForTesting(previousFactory);
        g_early = nullptr;

        EXPECT_TRUE(ran);
        if (how == EarlyStop::ClientShutdown) {
            EXPECT_EQ(1, run.shutdownResult);
        }
        // A stop leaves the runtime listening; the next test starts from a process that does not listen.
        if (::RpcMgmtStopServerListening(nullptr) == RPC_S_OK) ::RpcMgmtWaitServerListen();
    }
}

}  // namespace
