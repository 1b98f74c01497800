// Bridge pairs of both bitnesses, over each protocol: this 32-bit program links to the x86_64 build's
// echo server through the 32-bit QorvelRPC32, and the x86_64 build's echo client links to the i686
// echo server. TCP stays on the loopback address: the client names no host.
#include <gtest/gtest.h>

#include <windows.h>
#include <rpc.h>

#include <string>

#include "BridgeHarness.h"
#include "PeerPrograms.h"
#include "support/TimeScale.h"

namespace {

using namespace qvtest;

const char kRunTrue[] = "run 1 returned 1 (error 0)";
const char kIdle[] = "RPC Server Module : No more connection, let's wait a bit ...\n";

std::wstring ServerArguments(BridgeProtocol protocol, const std::wstring& endpoint, DWORD idleWait) {
    // The first wait is a bound a sound run never reaches: it stretches with the test's own limits.
    return L"--protocol " + std::to_wstring(protocol) + L" --endpoint \"" + endpoint + L"\" --first " +
           std::to_wstring(Scaled(30000)) + L" --idle " + std::to_wstring(idleWait);
}

std::string ProtocolName(const testing::TestParamInfo<BridgeProtocol>& info) {
    switch (info.param) {
        case BRIDGE_PROTOCOL_TCP: return "Tcp";
        case BRIDGE_PROTOCOL_NAMED_PIPE: return "NamedPipe";
        default: return "LocalRpc";
    }
}

class BridgePair : public testing::TestWithParam<BridgeProtocol> {
protected:
    void SetUp() override {
        const std::string why = WhyNoSixtyFourBitPeer();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(sizeof(void*), 4u) << "this side of the pairs is a 32-bit process";
    }
};

// A 32-bit client reaches a 64-bit server: the echo goes through, the answer comes from that server's
// process, and a shutdown request from the 32-bit side ends the 64-bit run as its own clients would.
TEST_P(BridgePair, ThirtyTwoBitClientAndSixtyFourBitServer) {
    const BridgeProtocol protocol = GetParam();
    const std::wstring endpoint = NewEndpoint(protocol);
    ChildProcess server;
    ChildOptions options;
    options.captureOutput = true;
    ASSERT_TRUE(server.Start(PeerProgram(L"QvBridgeEchoServer.exe"), ServerArguments(protocol, endpoint, 30000), options));
    ASSERT_TRUE(IsSixtyFourBitProcess(server.Handle()));
    BridgeConnection* connection = ConnectWhenListening(protocol, endpoint);
    ASSERT_NE(nullptr, connection) << server.Output();
    RPC_BINDING_HANDLE binding = Bridge().GetBinding(connection);
    EXPECT_EQ(42, EchoAddGuarded(binding, 41));
    long served = -1;
    unsigned long code = 0;
    EXPECT_FALSE(RaisesSeh([&] { served = EchoServerProcessId(binding); }, &code)) << code;
    EXPECT_EQ(static_cast<long>(server.Id()), served);

    LONG result = 0;
    EXPECT_FALSE(RaisesSeh([&] { result = Bridge().RequestShutdown(binding); }, &code)) << code;
    EXPECT_EQ(1, result);
    ASSERT_TRUE(server.WaitExit(15000)) << server.Output();
    EXPECT_EQ(0u, server.ExitCode());
    EXPECT_NE(std::string::npos, server.Output().find(kRunTrue)) << server.Output();
    EXPECT_TRUE(Bridge().Disconnect(&connection));
}

// A 64-bit client links to a 32-bit server and makes its echo call; when the client process is ended, its
// link runs down across the bitnesses, and the idle server stops by itself.
TEST_P(BridgePair, SixtyFourBitClientAndThirtyTwoBitServer) {
    const BridgeProtocol protocol = GetParam();
    const std::wstring endpoint = NewEndpoint(protocol);
    ChildProcess server;
    ASSERT_TRUE(StartEchoServer(server, ServerArguments(protocol, endpoint, 500)));
    ASSERT_FALSE(IsSixtyFourBitProcess(server.Handle()));

    TempFolder folder;
    const std::wstring ready = folder.Path() + L"\\client.ready";
    ChildProcess client;
    ChildOptions clientOptions;
    clientOptions.endExitCode = 9;
    ASSERT_TRUE(client.Start(PeerProgram(L"QvBridgeEchoClient.exe"),
                             std::to_wstring(protocol) + L" \"" + endpoint + L"\" \"" + ready + L"\"", clientOptions));
    ASSERT_TRUE(IsSixtyFourBitProcess(client.Handle()));
    // The client writes its id once it is linked and its echo call came back right.
    std::string written;
    const ULONGLONG deadline = ::GetTickCount64() + Scaled(30000);
    while ((written = ReadFileBytes(ready)).empty() && client.Wait(0) == STILL_ACTIVE && ::GetTickCount64() < deadline)
        ::Sleep(50);
    ASSERT_EQ(std::to_string(client.Id()), written) << "client exit code " << client.ExitCode() << "; server: " << server.Output();
    EXPECT_EQ(STILL_ACTIVE, server.Wait(0)) << "the server stopped while a client was linked";

    client.End();
    ASSERT_TRUE(server.WaitExit(15000)) << "the link of the ended client did not run down: " << server.Output();
    EXPECT_EQ(0u, server.ExitCode());
    const std::string output = server.Output();
    EXPECT_NE(std::string::npos, output.find(kIdle)) << output;
    EXPECT_NE(std::string::npos, output.find(kRunTrue)) << output;
}

INSTANTIATE_TEST_SUITE_P(Cross, BridgePair,
                         testing::Values(BRIDGE_PROTOCOL_LOCAL, BRIDGE_PROTOCOL_NAMED_PIPE, BRIDGE_PROTOCOL_TCP),
                         ProtocolName);

}  // namespace
