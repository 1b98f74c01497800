// Server and client of the bridge in one process, through the pieces behind the exports.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "BridgeClient.h"
#include "BridgeServer.h"
#include "Launcher.h"
#include "OriginProbe.h"
#include "RpcTestHelpers.h"

namespace {

class CountingPlatform : public qvrpc::LaunchPlatform {
public:
    int freedBindings = 0;
    void FreeBinding(RPC_BINDING_HANDLE* binding) override {
        ++freedBindings;
        LaunchPlatform::FreeBinding(binding);
    }
};

BridgeConnection* ConnectSoon(qvrpc::LaunchPlatform& platform, const std::wstring& endpoint) {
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

}  // namespace
