// The server host through the DLL: runs of the echo server program in child processes.
#include <gtest/gtest.h>

#include <windows.h>
#include <rpc.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "BridgeHarness.h"
#include "support/TimeScale.h"

namespace {

using namespace qvtest;

const char kIdle[] = "RPC Server Module : No more connection, let's wait a bit ...\n";
const char kBusyAgain[] = "RPC Server Module : Someone wants to use Server, we are not going to close.\n";
const char kRunTrue[] = "run 1 returned 1 (error 0)";

// The server's own waits. One of 20 s or more is a bound that a sound run never reaches (a client connects
// well before it): it stretches with the test's own limits, or a slow machine would end a run that the test
// still means to reach. Shorter ones are the behaviour under test and stay as they are.
DWORD ServerWait(DWORD ms) { return ms >= 20000 ? Scaled(ms) : ms; }

std::wstring ServerArguments(BridgeProtocol protocol, const std::wstring& endpoint, DWORD firstWait, DWORD idleWait,
                             const std::wstring& more = L"") {
    return L"--protocol " + std::to_wstring(protocol) + L" --endpoint \"" + endpoint + L"\" --first " +
           std::to_wstring(ServerWait(firstWait)) + L" --idle " + std::to_wstring(ServerWait(idleWait)) + L" " + more;
}

TEST(BridgeServer, LibraryExportsEveryOrdinal) {
    ASSERT_NE(nullptr, Bridge().module.Get());
    EXPECT_NE(nullptr, Bridge().IsServerListening);  // the last one resolved
    Bridge().Reserved(0x12345678);                    // does nothing
    auto* memory = static_cast<char*>(Bridge().Alloc(64));
    ASSERT_NE(nullptr, memory);
    memory[63] = 'x';
    Bridge().Free(memory);
    Bridge().Free(nullptr);
}

TEST(BridgeServer, InvalidProtocolOrEndpointIsRefusedBeforeAnythingIsRegistered) {
    struct Case {
        BridgeProtocol protocol;
        const wchar_t* endpoint;
        DWORD error;
    } cases[] = {{3, L"qv_bad", ERROR_INVALID_DATA},
                 {-1, L"qv_bad", ERROR_INVALID_DATA},
                 {0, nullptr, ERROR_INVALID_PARAMETER},
                 {0, L"", ERROR_INVALID_PARAMETER}};
    for (const Case& c : cases) {
        ::SetLastError(0);
        DWORD start = ::GetTickCount();
        EXPECT_FALSE(Bridge().RunServer(BridgeEcho_v1_0_c_ifspec, c.protocol, c.endpoint, 60000, 60000));
        EXPECT_EQ(c.error, ::GetLastError());
        EXPECT_LT(::GetTickCount() - start, Scaled(2000));
    }
    EXPECT_EQ(RPC_S_NOT_LISTENING, ::RpcMgmtIsServerListening(nullptr));  // this process never listened
}

TEST(BridgeServer, StopWithoutRunReturnsTrue) { EXPECT_TRUE(Bridge().StopServer()); }

TEST(BridgeServer, WithoutClientsStopsAfterTheFirstWait) {
    ChildProcess server;
    DWORD start = ::GetTickCount();
    ASSERT_TRUE(StartEchoServer(server, ServerArguments(0, NewEndpoint(0), 800, 60000)));
    ASSERT_TRUE(server.WaitExit(15000));
    EXPECT_GE(::GetTickCount() - start, 700u);
    EXPECT_EQ(0u, server.ExitCode());
    std::string output = server.Output();
    EXPECT_NE(std::string::npos, output.find(kRunTrue)) << output;
    EXPECT_EQ(0u, CountOf(output, "RPC Server Module"));
}

// The runtime refuses the endpoint: either listening cannot start (FALSE at once) or the server is
// unreachable and stops after its first wait (TRUE, as under Wine). Never a crash.
TEST(BridgeServer, OverLongEndpointEndsTheRunCleanly) {
    for (BridgeProtocol protocol : {BRIDGE_PROTOCOL_LOCAL, BRIDGE_PROTOCOL_NAMED_PIPE}) {
        std::wstring endpoint = (protocol == BRIDGE_PROTOCOL_NAMED_PIPE ? L"\\pipe\\" : L"") + std::wstring(600, L'x');
        ChildProcess server;
        ASSERT_TRUE(StartEchoServer(server, ServerArguments(protocol, endpoint, 500, 500)));
        ASSERT_TRUE(server.WaitExit(15000));
        std::string output = server.Output();
        EXPECT_TRUE(output.find("run 1 returned 1 (error 0)") != std::string::npos ||
                    output.find("run 1 returned 0") != std::string::npos)
            << output;
        EXPECT_LE(server.ExitCode(), 1u);
    }
}

class EveryProtocol : public testing::TestWithParam<BridgeProtocol> {};

TEST_P(EveryProtocol, ClientConnectsCallsAndTheServerGoesIdleAfterTheClose) {
    BridgeProtocol protocol = GetParam();
    std::wstring endpoint = NewEndpoint(protocol);
    ChildProcess server;
    ASSERT_TRUE(StartEchoServer(server, ServerArguments(protocol, endpoint, 30000, 300)));
    BridgeConnection* connection = ConnectWhenListening(protocol, endpoint);
    ASSERT_NE(nullptr, connection);

    // A second connect that names a program starts nothing while the server listens.
    TempFolder folder;
    std::wstring log = folder.Path() + L"\\started.log";
    std::wstring arguments = ServerArguments(protocol, endpoint, 30000, 300, L"--log \"" + log + L"\"");
    BridgeConnection* second =
        Bridge().Connect(protocol, endpoint.c_str(), L"QvBridgeEchoServer.exe", arguments.c_str(), 0);
    ASSERT_NE(nullptr, second);

    RPC_BINDING_HANDLE binding = Bridge().GetBinding(connection);
    ASSERT_NE(nullptr, binding);
    EXPECT_EQ(42, EchoAddGuarded(binding, 41));
    long served = -1;
    unsigned long code = 0;
    EXPECT_FALSE(RaisesSeh([&] { served = EchoServerProcessId(binding); }, &code)) << code;
    EXPECT_EQ(static_cast<long>(::GetProcessId(server.Handle())), served);

    // The management query: answered over local RPC and named pipes; Wine answers 5 on TCP.
    BOOL listening = Bridge().IsServerListening(connection);
    if (protocol == BRIDGE_PROTOCOL_TCP) RecordProperty("tcp_is_server_listening", listening);
    else EXPECT_TRUE(listening);

    EXPECT_TRUE(Bridge().Disconnect(&second));
    EXPECT_EQ(nullptr, second);
    EXPECT_TRUE(Bridge().Disconnect(&connection));
    EXPECT_EQ(nullptr, connection);
    ASSERT_TRUE(server.WaitExit(15000)) << server.Output() << "started: " << ReadFileBytes(log);
    EXPECT_EQ(0u, server.ExitCode());
    std::string output = server.Output();
    EXPECT_EQ(1u, CountOf(output, kIdle)) << output;
    EXPECT_NE(std::string::npos, output.find(kRunTrue)) << output;
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(log.c_str()));  // nothing was started
}

INSTANTIATE_TEST_SUITE_P(Protocols, EveryProtocol,
                         testing::Values(BRIDGE_PROTOCOL_LOCAL, BRIDGE_PROTOCOL_TCP, BRIDGE_PROTOCOL_NAMED_PIPE));

TEST(BridgeServer, NewLinkWithinTheIdleWaitKeepsTheServerRunning) {
    std::wstring endpoint = NewEndpoint(0);
    ChildProcess server;
    ASSERT_TRUE(StartEchoServer(server, ServerArguments(0, endpoint, 30000, 5000)));
    BridgeConnection* connection = ConnectWhenListening(0, endpoint);
    ASSERT_NE(nullptr, connection);
    ASSERT_TRUE(Bridge().Disconnect(&connection));
    // The monitor notices within about a second and starts its idle wait, saying so.
    ASSERT_TRUE(server.WaitForOutput(kIdle, 15000)) << server.Output();
    connection = Bridge().Connect(0, endpoint.c_str(), nullptr, nullptr, 0);
    ASSERT_NE(nullptr, connection);
    ::Sleep(300);
    EXPECT_FALSE(server.WaitExit(0));
    EXPECT_EQ(42, EchoAddGuarded(Bridge().GetBinding(connection), 41));
    ASSERT_TRUE(Bridge().Disconnect(&connection));
    ASSERT_TRUE(server.WaitExit(20000));
    std::string output = server.Output();
    size_t idle = output.find(kIdle), busy = output.find(kBusyAgain);
    ASSERT_NE(std::string::npos, idle) << output;
    ASSERT_NE(std::string::npos, busy) << output;
    EXPECT_LT(idle, busy);
    EXPECT_EQ(2u, CountOf(output, kIdle)) << output;
    EXPECT_NE(std::string::npos, output.find(kRunTrue, busy)) << output;
}

TEST(BridgeServer, KilledClientsLinkRunsDownAndTheServerGoesIdle) {
    std::wstring endpoint = NewEndpoint(0);
    ChildProcess server;
    ASSERT_TRUE(StartEchoServer(server, ServerArguments(0, endpoint, 30000, 300)));
    TempFolder folder;
    std::wstring ready = folder.Path() + L"\\ready.txt";
    ChildProcess client;
    ASSERT_TRUE(StartEchoClient(client, L"0 " + endpoint + L" \"" + ready + L"\""));
    DWORD start = ::GetTickCount();
    while (ReadFileBytes(ready).empty() && ::GetTickCount() - start < Scaled(15000)) ::Sleep(50);
    ASSERT_FALSE(ReadFileBytes(ready).empty()) << "the client never connected";
    ::Sleep(1500);
    EXPECT_FALSE(server.WaitExit(0));  // the client's link keeps it running
    client.End();
    ASSERT_TRUE(server.WaitExit(15000));
    std::string output = server.Output();
    EXPECT_EQ(1u, CountOf(output, kIdle)) << output;
    EXPECT_NE(std::string::npos, output.find(kRunTrue)) << output;
}

TEST(BridgeServer, TwoLinksOneClosedStaysInUse) {
    std::wstring endpoint = NewEndpoint(2);
    ChildProcess server;
    ASSERT_TRUE(StartEchoServer(server, ServerArguments(2, endpoint, 30000, 300)));
    BridgeConnection* first = ConnectWhenListening(2, endpoint);
    ASSERT_NE(nullptr, first);
    BridgeConnection* second = Bridge().Connect(2, endpoint.c_str(), nullptr, nullptr, 0);
    ASSERT_NE(nullptr, second);
    ASSERT_TRUE(Bridge().Disconnect(&first));
    ::Sleep(2500);  // longer than a monitor pass plus the idle wait
    EXPECT_FALSE(server.WaitExit(0));
    EXPECT_TRUE(Bridge().IsServerListening(second));
    EXPECT_EQ(8, EchoAddGuarded(Bridge().GetBinding(second), 7));
    EXPECT_EQ(0u, CountOf(server.Output(), kIdle));
    ASSERT_TRUE(Bridge().Disconnect(&second));
    ASSERT_TRUE(server.WaitExit(15000));
    EXPECT_EQ(1u, CountOf(server.Output(), kIdle));
}

struct StopCase {
    const wchar_t* options;
    const char* name;
};

class StopRequests : public testing::TestWithParam<StopCase> {};

// With a first wait of a minute, only the request can end the run within seconds.
TEST_P(StopRequests, EndTheRunAtOnce) {
    ChildProcess server;
    DWORD start = ::GetTickCount();
    ASSERT_TRUE(StartEchoServer(server, ServerArguments(0, NewEndpoint(0), 60000, 60000, GetParam().options)));
    ASSERT_TRUE(server.WaitExit(15000)) << GetParam().name;
    EXPECT_LT(::GetTickCount() - start, Scaled(15000));
    EXPECT_EQ(0u, server.ExitCode());
    EXPECT_NE(std::string::npos, server.Output().find(kRunTrue)) << server.Output();
}

INSTANTIATE_TEST_SUITE_P(Bridge, StopRequests,
                         testing::Values(StopCase{L"--stop-after 700", "BridgeStopServer"},
                                         StopCase{L"--quit-after 700", "WM_QUIT during the wait"},
                                         StopCase{L"--quit-before", "WM_QUIT before the run"}),
                         [](const testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.index == 0 ? "StopServer"
                                                                : info.index == 1 ? "QuitDuringWait" : "QuitBefore");
                         });

class ClientShutdown : public testing::TestWithParam<BridgeProtocol> {};

TEST_P(ClientShutdown, EndsTheRunWhileTheLinkIsOpen) {
    BridgeProtocol protocol = GetParam();
    std::wstring endpoint = NewEndpoint(protocol);
    ChildProcess server;
    ASSERT_TRUE(StartEchoServer(server, ServerArguments(protocol, endpoint, 60000, 60000)));
    BridgeConnection* connection = ConnectWhenListening(protocol, endpoint);
    ASSERT_NE(nullptr, connection);
    LONG result = 0;
    unsigned long code = 0;
    EXPECT_FALSE(RaisesSeh([&] { result = Bridge().RequestShutdown(Bridge().GetBinding(connection)); }, &code)) << code;
    EXPECT_EQ(1, result);
    ASSERT_TRUE(server.WaitExit(15000)) << server.Output();
    EXPECT_NE(std::string::npos, server.Output().find(kRunTrue));
    // The server is gone: the close fails, is swallowed, and everything is released.
    EXPECT_TRUE(Bridge().Disconnect(&connection));
    EXPECT_EQ(nullptr, connection);
}

INSTANTIATE_TEST_SUITE_P(Protocols, ClientShutdown,
                         testing::Values(BRIDGE_PROTOCOL_LOCAL, BRIDGE_PROTOCOL_TCP, BRIDGE_PROTOCOL_NAMED_PIPE));

TEST(BridgeServer, RunFailsWhenTheProcessListensAlready) {
    ChildProcess server;
    ASSERT_TRUE(StartEchoServer(server, ServerArguments(0, NewEndpoint(0), 60000, 60000, L"--listen-first")));
    ASSERT_TRUE(server.WaitExit(15000));
    std::string output = server.Output();
    EXPECT_NE(std::string::npos, output.find("run 1 returned 0 (error 1713)")) << output;
    EXPECT_EQ(1u, server.ExitCode());
}

// One run per process: a second one during the first is refused and leaves the first untouched.
TEST(BridgeServer, ConcurrentSecondRunIsRefused) {
    std::wstring endpoint = NewEndpoint(0);
    ChildProcess server;
    ASSERT_TRUE(StartEchoServer(server, ServerArguments(0, endpoint, 30000, 300, L"--concurrent-run-after 300")));
    BridgeConnection* connection = ConnectWhenListening(0, endpoint);
    ASSERT_NE(nullptr, connection);
    ASSERT_TRUE(server.WaitForOutput("concurrent run returned", 15000)) << server.Output();
    EXPECT_NE(std::string::npos, server.Output().find("concurrent run returned 0 (error 1713)")) << server.Output();
    EXPECT_EQ(42, EchoAddGuarded(Bridge().GetBinding(connection), 41));
    ASSERT_TRUE(Bridge().Disconnect(&connection));
    ASSERT_TRUE(server.WaitExit(15000));
    EXPECT_NE(std::string::npos, server.Output().find(kRunTrue)) << server.Output();
}

class SecondRun : public testing::TestWithParam<BridgeProtocol> {};

// A stop request leaves the runtime listening and the idle path stops it; either way the next run in
// the same process starts, and serves.
TEST_P(SecondRun, AfterAStopAndAfterAnIdleStop) {
    BridgeProtocol protocol = GetParam();
    for (const wchar_t* how : {L"--runs 2 --stop-after 700", L"--runs 2 --first 600"}) {
        ChildProcess server;
        ASSERT_TRUE(StartEchoServer(server, ServerArguments(protocol, NewEndpoint(protocol), 60000, 60000, how)));
        ASSERT_TRUE(server.WaitExit(20000));
        std::string output = server.Output();
        EXPECT_EQ(0u, server.ExitCode()) << output;
        EXPECT_NE(std::string::npos, output.find("run 2 returned 1")) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, SecondRun,
                         testing::Values(BRIDGE_PROTOCOL_LOCAL, BRIDGE_PROTOCOL_TCP, BRIDGE_PROTOCOL_NAMED_PIPE));

struct SecondRunCase {
    BridgeProtocol protocol;
    bool firstEndsByShutdown;  // otherwise by going idle
};

class SecondRunServes : public testing::TestWithParam<SecondRunCase> {};

TEST_P(SecondRunServes, ClientsConnectInTheSecondRun) {
    BridgeProtocol protocol = GetParam().protocol;
    std::wstring endpoint = NewEndpoint(protocol);
    ChildProcess server;
    ASSERT_TRUE(StartEchoServer(server, ServerArguments(protocol, endpoint, 20000, 300, L"--runs 2")));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        BridgeConnection* connection = ConnectWhenListening(protocol, endpoint, 10000);
        ASSERT_NE(nullptr, connection) << server.Output();
        EXPECT_EQ(42, EchoAddGuarded(Bridge().GetBinding(connection), 41));
        if (run == 1 && GetParam().firstEndsByShutdown) {
            LONG result = 0;
            unsigned long code = 0;
            EXPECT_FALSE(RaisesSeh([&] { result = Bridge().RequestShutdown(Bridge().GetBinding(connection)); }, &code));
            EXPECT_EQ(1, result);
        }
        ASSERT_TRUE(Bridge().Disconnect(&connection));
        if (run == 1) server.WaitForOutput("run 1 returned", 10000);
    }
    ASSERT_TRUE(server.WaitExit(20000));
    EXPECT_NE(std::string::npos, server.Output().find("run 2 returned 1")) << server.Output();
}

// Under Wine a TCP endpoint does not accept connections again once listening was stopped (the idle
// path), although listening restarts without an error: that case is left out.
INSTANTIATE_TEST_SUITE_P(Protocols, SecondRunServes,
                         testing::Values(SecondRunCase{BRIDGE_PROTOCOL_LOCAL, false},
                                         SecondRunCase{BRIDGE_PROTOCOL_LOCAL, true},
                                         SecondRunCase{BRIDGE_PROTOCOL_NAMED_PIPE, false},
                                         SecondRunCase{BRIDGE_PROTOCOL_NAMED_PIPE, true},
                                         SecondRunCase{BRIDGE_PROTOCOL_TCP, true}));

enum class EarlierLinkEnds { ClosedAfterTheNewOpen, ClosedBeforeTheNewOpen, RunDownAfterTheNewOpen };

struct EarlierLinkCase {
    BridgeProtocol protocol;
    EarlierLinkEnds how;
};

class LinkOfAnEarlierRun : public testing::TestWithParam<EarlierLinkCase> {};

// Ends the process when the scope ends, unless it has ended already.
// A shutdown request leaves the runtime listening and the second run adopts it, so a link of the
// first run keeps its context handle into the second. Its close or rundown there must leave the second
// run's count alone: B's link keeps run 2 in use until B closes it.
TEST_P(LinkOfAnEarlierRun, LeavesTheLaterRunsCountAlone) {
    const BridgeProtocol protocol = GetParam().protocol;
    const EarlierLinkEnds how = GetParam().how;
    const std::wstring endpoint = NewEndpoint(protocol);
    ChildProcess server;
    ASSERT_TRUE(StartEchoServer(server, ServerArguments(protocol, endpoint, 20000, 300, L"--runs 2")));

    // Run 1: this process's link, and for the rundown a link held by a client process.
    BridgeConnection* early = ConnectWhenListening(protocol, endpoint);
    ASSERT_NE(nullptr, early) << server.Output();
    TempFolder folder;
    const std::wstring ready = folder.Path() + L"\\ready.txt";
    ChildProcess client;
    if (how == EarlierLinkEnds::RunDownAfterTheNewOpen) {
        ASSERT_TRUE(StartEchoClient(client, std::to_wstring(protocol) + L" \"" + endpoint + L"\" \"" + ready + L"\""));
    }
    if (client.Started()) {
        const DWORD start = ::GetTickCount();
        while (ReadFileBytes(ready).empty() && ::GetTickCount() - start < Scaled(15000)) ::Sleep(50);
        ASSERT_FALSE(ReadFileBytes(ready).empty()) << "the client never connected";
    }

    LONG result = 0;
    unsigned long code = 0;
    EXPECT_FALSE(RaisesSeh([&] { result = Bridge().RequestShutdown(Bridge().GetBinding(early)); }, &code)) << code;
    EXPECT_EQ(1, result);
    ASSERT_TRUE(server.WaitForOutput("run 1 returned 1", 10000)) << server.Output();
    // Run 2 has its state once the echo interface answers again: it is registered only after that.
    const DWORD start = ::GetTickCount();
    while (EchoAddGuarded(Bridge().GetBinding(early), 1) != 2 && ::GetTickCount() - start < Scaled(10000)) ::Sleep(50);
    ASSERT_EQ(2, EchoAddGuarded(Bridge().GetBinding(early), 1)) << server.Output();

    if (how == EarlierLinkEnds::ClosedBeforeTheNewOpen) {
        ASSERT_TRUE(Bridge().Disconnect(&early));
    }
    BridgeConnection* held = ConnectWhenListening(protocol, endpoint, 10000);
    ASSERT_NE(nullptr, held) << server.Output();
    if (how == EarlierLinkEnds::ClosedAfterTheNewOpen) {
        ASSERT_TRUE(Bridge().Disconnect(&early));
    }
    if (client.Started()) {
        client.End();
        ASSERT_TRUE(client.WaitExit(10000));
    }
    // One more link opened and closed: were the count one too low, this close would look like the last.
    BridgeConnection* passing = ConnectWhenListening(protocol, endpoint, 10000);
    ASSERT_NE(nullptr, passing);
    ASSERT_TRUE(Bridge().Disconnect(&passing));

    // A run that lost count notices within a monitor pass (one second) and stops after the idle wait.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(server.Handle(), qvtest::ScaledQuiet(3000)))
        << server.Output();
    const size_t secondRun = server.Output().find("run 1 returned");
    EXPECT_EQ(0u, CountOf(server.Output().substr(secondRun), kIdle)) << server.Output();
    EXPECT_EQ(42, EchoAddGuarded(Bridge().GetBinding(held), 41));

    ASSERT_TRUE(Bridge().Disconnect(&held));
    ASSERT_TRUE(server.WaitExit(15000));
    const std::string output = server.Output();
    EXPECT_EQ(1u, CountOf(output.substr(secondRun), kIdle)) << output;
    EXPECT_NE(std::string::npos, output.find("run 2 returned 1")) << output;
    EXPECT_EQ(0u, server.ExitCode());
    if (early) {
        EXPECT_TRUE(Bridge().Disconnect(&early));  // the server is gone: the failed close is swallowed
    }
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, LinkOfAnEarlierRun,
    testing::Values(EarlierLinkCase{BRIDGE_PROTOCOL_LOCAL, EarlierLinkEnds::ClosedAfterTheNewOpen},
                    EarlierLinkCase{BRIDGE_PROTOCOL_LOCAL, EarlierLinkEnds::ClosedBeforeTheNewOpen},
                    EarlierLinkCase{BRIDGE_PROTOCOL_LOCAL, EarlierLinkEnds::RunDownAfterTheNewOpen},
                    EarlierLinkCase{BRIDGE_PROTOCOL_NAMED_PIPE, EarlierLinkEnds::ClosedAfterTheNewOpen},
                    EarlierLinkCase{BRIDGE_PROTOCOL_NAMED_PIPE, EarlierLinkEnds::ClosedBeforeTheNewOpen},
                    EarlierLinkCase{BRIDGE_PROTOCOL_NAMED_PIPE, EarlierLinkEnds::RunDownAfterTheNewOpen}),
    [](const testing::TestParamInfo<EarlierLinkCase>& info) {
        const char* protocol = info.param.protocol == BRIDGE_PROTOCOL_LOCAL ? "Local" : "NamedPipe";
        const char* how = info.param.how == EarlierLinkEnds::ClosedAfterTheNewOpen    ? "ClosedAfterTheNewOpen"
                          : info.param.how == EarlierLinkEnds::ClosedBeforeTheNewOpen ? "ClosedBeforeTheNewOpen"
                                                                                       : "RunDownAfterTheNewOpen";
        return std::string(protocol) + how;
    });

TEST(BridgeServer, ClientMayNotStopTheListening) {
    std::wstring endpoint = NewEndpoint(0);
    ChildProcess server;
    ASSERT_TRUE(StartEchoServer(server, ServerArguments(0, endpoint, 30000, 300)));
    BridgeConnection* connection = ConnectWhenListening(0, endpoint);
    ASSERT_NE(nullptr, connection);
    EXPECT_NE(RPC_S_OK, ::RpcMgmtStopServerListening(Bridge().GetBinding(connection)));
    ::Sleep(200);
    EXPECT_TRUE(Bridge().IsServerListening(connection));
    EXPECT_EQ(42, EchoAddGuarded(Bridge().GetBinding(connection), 41));
    ASSERT_TRUE(Bridge().Disconnect(&connection));
    ASSERT_TRUE(server.WaitExit(15000));
}

// Wine's local RPC runs over named pipes: under a burst of new connections its listening query
// answers "not listening" now and then (measured: 20 of 160), and a connect that names no program
// then gives null. The clients retry such a connect, as a caller would; the server side is what counts.
TEST(BridgeServer, ThirtyTwoClientThreadsOpenAndCloseLinksAtOnce) {
    std::wstring endpoint = NewEndpoint(0);
    ChildProcess server;
    ASSERT_TRUE(StartEchoServer(server, ServerArguments(0, endpoint, 30000, 500)));
    BridgeConnection* warmUp = ConnectWhenListening(0, endpoint);
    ASSERT_NE(nullptr, warmUp);
    std::atomic<int> failures{0}, retries{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 32; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 5; ++i) {
                BridgeConnection* connection = nullptr;
                for (int attempt = 0; attempt < 50 && !connection; ++attempt) {
                    if (attempt > 0) {
                        ++retries;
                        ::Sleep(20);
                    }
                    connection = Bridge().Connect(0, endpoint.c_str(), nullptr, nullptr, 0);
                }
                if (!connection) {
                    ++failures;
                    continue;
                }
                if (EchoAddGuarded(Bridge().GetBinding(connection), t) != t + 1) ++failures;
                if (!Bridge().Disconnect(&connection) || connection) ++failures;
            }
        });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    RecordProperty("connect_retries", retries.load());
    EXPECT_EQ(0, failures.load());
    // The warm-up link kept the server in use throughout; once it closes too, every link is closed,
    // the count is back at zero and the in-use event reset, so the server goes idle and stops.
    EXPECT_EQ(0u, CountOf(server.Output(), kIdle));
    ASSERT_TRUE(Bridge().Disconnect(&warmUp));
    ASSERT_TRUE(server.WaitExit(15000));
    std::string output = server.Output();
    EXPECT_EQ(1u, CountOf(output, kIdle)) << output;
    EXPECT_NE(std::string::npos, output.find(kRunTrue)) << output;
}

}  // namespace
