// The client side through the DLL: connections, the launcher and bad input.
#include <gtest/gtest.h>

#include <windows.h>
#include <rpc.h>

#include <cstdio>
#include <string>

#include "BridgeHarness.h"
#include "RpcTestHelpers.h"
#include "support/ProcessRunner.h"
#include "support/ScopedEnvironmentVariable.h"

namespace {

using namespace qvtest;

// The protocol is passed by its number, and the log path is quoted so that a folder containing
// spaces reaches the server as one argument.
std::wstring ServerOptions(BridgeProtocol protocol, const std::wstring& endpoint, const std::wstring& log) {
    return L"--protocol " + std::to_wstring(protocol) + L" --endpoint " + endpoint +
           L" --first 30000 --idle 30000 --log \"" + log + L"\"";
}

// Stops a started server through the connection and waits for its process.
void ShutDown(BridgeConnection*& connection, ChildProcess& server) {
    // RaisesSeh reports an SEH exception raised by the RPC call and stores its code; a result of 1
    // means the server accepted the shutdown, after which it gets 15 seconds to exit before the
    // connection is released.
    LONG result = 0;
    unsigned long code = 0;
    EXPECT_FALSE(RaisesSeh([&] { result = Bridge().RequestShutdown(Bridge().GetBinding(connection)); }, &code))
        << code;
    EXPECT_EQ(1, result);
    EXPECT_TRUE(server.WaitExit(15000));
    EXPECT_TRUE(Bridge().Disconnect(&connection));
}

// Returns the last subauthority of the token's mandatory label SID, which is the integrity level,
// or -1 when the token cannot be opened or queried.
long OwnIntegrityLevel() {
    qv::UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return -1;
    BYTE buffer[256];
    DWORD size = 0;
    if (!::GetTokenInformation(token.Get(), TokenIntegrityLevel, buffer, sizeof(buffer), &size)) return -1;
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
    return static_cast<long>(*::GetSidSubAuthority(sid, *::GetSidSubAuthorityCount(sid) - 1u));
}

struct LaunchCase {
    BridgeProtocol protocol;
    bool withArguments;
    DWORD flags;
};

// The names are picked by parameter index, so they must stay in the order of the values given to
// INSTANTIATE_TEST_SUITE_P; a fifth case would index past the array.
std::string LaunchCaseName(const testing::TestParamInfo<LaunchCase>& info) {
    static const char* const names[] = {"LocalWithArguments", "LocalWithoutArguments", "PipeWithArguments",
                                        "LowIntegrity"};
    return names[info.index];
}

class Launcher : public testing::TestWithParam<LaunchCase> {};

// The time a started server has to listen: the wait for its input idleness plus the polls.
constexpr ULONGLONG kStartBudgetMs = 1000 + 11 * 10;

// Nothing listens: the launcher starts the named program from this program's folder, quoted, with
// or without arguments (without them, the stand-in reads its options from the environment).
TEST_P(Launcher, StartsTheNamedProgramAndConnects) {
    const LaunchCase& c = GetParam();
    // A fresh endpoint guarantees that nothing is listening yet, so Connect has to launch the
    // program.
    std::wstring endpoint = NewEndpoint(c.protocol);
    TempFolder folder;
    std::wstring log = folder.Path() + L"\\server.log";
    // The quoted "two words" tag checks that an argument containing a space survives the launch
    // intact.
    std::wstring options = ServerOptions(c.protocol, endpoint, log) + L" --tag \"two words\"";
    // The variable is set in every case, but only the cases without arguments depend on it.
    ScopedEnvironmentVariable environment(L"QV_BRIDGE_ECHO_ARGS", options);
    const ULONGLONG before = ::GetTickCount64();
    BridgeConnection* connection = Bridge().Connect(c.protocol, endpoint.c_str(), L"QvBridgeEchoServer.exe",
                                                    c.withArguments ? options.c_str() : nullptr, c.flags);
    const ULONGLONG waited = ::GetTickCount64() - before;
    std::string pid;
    // The server writes its process id to the log, and that line proves the launcher started it
    // even when Connect returned null.
    ASSERT_TRUE(WaitForLogLine(log, "pid ", pid)) << "the server program was not started";
    ChildProcess server;
    // Attaching to the logged process lets ShutDown wait for that process to exit.
    WatchEchoServer(server, static_cast<DWORD>(std::stoul(pid)));
    if (!connection) {
        // A machine too busy to start the program within the start budget gets null, but never before
        // that budget is spent. The started program is then reached once it listens.
        EXPECT_GE(waited, kStartBudgetMs);
        RecordProperty("listened_after_the_budget", static_cast<int>(waited));
        std::printf("the server listened only after the start budget (null after %llu ms)\n", waited);
        connection = ConnectWhenListening(c.protocol, endpoint);
    }
    ASSERT_NE(nullptr, connection);

    std::string commandLine;
    ASSERT_TRUE(WaitForLogLine(log, "cmdline ", commandLine));
    // The launcher must quote the program's full path and append the options verbatim after one
    // space, but only when arguments were passed.
    std::wstring expected = L"\"" + ProgramFolder() + L"QvBridgeEchoServer.exe\"";
    if (c.withArguments) expected += L" " + options;
    EXPECT_EQ(Narrow(expected), commandLine);

    // The link goes to the started program.
    long served = -1;
    unsigned long code = 0;
    // Asking the server for its own process id over the binding proves the connection reached the
    // program that was just started.
    EXPECT_FALSE(RaisesSeh([&] { served = EchoServerProcessId(Bridge().GetBinding(connection)); }, &code));
    EXPECT_EQ(std::stol(pid), served);

    std::string integrity;
    ASSERT_TRUE(WaitForLogLine(log, "integrity ", integrity));
    if (c.flags & BRIDGE_CONNECT_LOW_INTEGRITY) {
        // Windows runs the program at low integrity; Wine accepts the label but keeps the parent's level.
        long level = std::stol(integrity);
        RecordProperty("started_integrity_level", integrity);
        // 0x1000 is the low mandatory level; the parent's own level is also accepted because of
        // the Wine behaviour described above.
        EXPECT_TRUE(level == 0x1000 || level == OwnIntegrityLevel()) << level;
    } else {
        EXPECT_EQ(OwnIntegrityLevel(), std::stol(integrity));
    }
    ShutDown(connection, server);
}

INSTANTIATE_TEST_SUITE_P(Bridge, Launcher,
                         testing::Values(LaunchCase{BRIDGE_PROTOCOL_LOCAL, true, 0},
                                         LaunchCase{BRIDGE_PROTOCOL_LOCAL, false, 0},
                                         LaunchCase{BRIDGE_PROTOCOL_NAMED_PIPE, true, 0},
                                         LaunchCase{BRIDGE_PROTOCOL_LOCAL, true, BRIDGE_CONNECT_LOW_INTEGRITY}),
                         LaunchCaseName);

// With no program named, Connect has nothing to launch, so an endpoint where nothing listens must
// give null for each protocol.
TEST(BridgeClient, NothingListensAndNoProgramGivesNull) {
    for (BridgeProtocol protocol : {BRIDGE_PROTOCOL_LOCAL, BRIDGE_PROTOCOL_NAMED_PIPE, BRIDGE_PROTOCOL_TCP}) {
        std::wstring endpoint = NewEndpoint(protocol);
        EXPECT_EQ(nullptr, Bridge().Connect(protocol, endpoint.c_str(), nullptr, nullptr, 0)) << protocol;
    }
}

// Bad input: null, no program started, no crash.
TEST(BridgeClient, BadInputGivesNullAndStartsNothing) {
    TempFolder folder;
    std::wstring log = folder.Path() + L"\\never.log";
    std::wstring longName(600, L'x');
    // The cases cover protocol numbers outside the accepted range, a null or empty endpoint,
    // 600-character names, an out-of-range numeric endpoint and a program that does not exist.
    struct Case {
        BridgeProtocol protocol;
        std::wstring endpoint;
        bool nullEndpoint;
        const wchar_t* program;
        DWORD error;  // expected last error, 0 when not checked
    } cases[] = {
        {3, L"qv_bad_protocol", false, L"QvBridgeEchoServer.exe", ERROR_INVALID_DATA},
        {-1, L"qv_bad_protocol", false, L"QvBridgeEchoServer.exe", ERROR_INVALID_DATA},
        {0, L"", true, L"QvBridgeEchoServer.exe", ERROR_INVALID_PARAMETER},
        {0, L"", false, L"QvBridgeEchoServer.exe", ERROR_INVALID_PARAMETER},
        {0, longName, false, nullptr, 0},
        {2, L"\\pipe\\" + longName, false, nullptr, 0},
        {1, L"99999999", false, nullptr, 0},
        {0, UniqueName(L"qv_missing"), false, L"NoSuchServer.exe", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.protocol << " " << Narrow(c.endpoint.substr(0, 40)));
        // Every case points a would-be server at the same log, so any program started by mistake
        // would create the file that the final check looks for.
        std::wstring arguments = ServerOptions(0, L"qv_never", log);
        ::SetLastError(0);
        BridgeConnection* connection = Bridge().Connect(c.protocol, c.nullEndpoint ? nullptr : c.endpoint.c_str(),
                                                        c.program, arguments.c_str(), 0);
        // The last error was cleared just before the call, so a stale value cannot satisfy the
        // check.
        DWORD error = ::GetLastError();
        EXPECT_EQ(nullptr, connection);
        if (c.error) {
            EXPECT_EQ(c.error, error);
        }
        // If a case unexpectedly connects, the connection is still released so the remaining cases
        // run cleanly.
        if (connection) Bridge().Disconnect(&connection);
    }
    // The log was never created, which shows that none of the cases started a program.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(log.c_str()));
}

TEST(BridgeClient, ConnectionPointersThatAreNotLiveConnections) {
    EXPECT_FALSE(Bridge().Disconnect(nullptr));
    BridgeConnection* none = nullptr;
    EXPECT_FALSE(Bridge().Disconnect(&none));

    // This block carries a tag of 7 and two arbitrary pointers; it is not a live connection, and
    // every call must refuse it without writing to it.
    struct Foreign {
        DWORD tag;
        void* holder;
        void* binding;
    } foreign{7, reinterpret_cast<void*>(0x1), reinterpret_cast<void*>(0x2)};
    auto* wrong = reinterpret_cast<BridgeConnection*>(&foreign);
    BridgeConnection* pointer = wrong;
    EXPECT_FALSE(Bridge().Disconnect(&pointer));
    // A rejected pointer is neither cleared nor written through, so both the caller's copy and the
    // tag stay as they were.
    EXPECT_EQ(wrong, pointer);  // left alone
    EXPECT_EQ(7u, foreign.tag);
    EXPECT_EQ(nullptr, Bridge().GetBinding(wrong));
    EXPECT_FALSE(Bridge().IsServerListening(wrong));
    EXPECT_EQ(nullptr, Bridge().GetBinding(nullptr));
    EXPECT_FALSE(Bridge().IsServerListening(nullptr));
}

TEST(BridgeClient, ReleasedConnectionIsRefusedAndADeadServersBindingFailsCleanly) {
    std::wstring endpoint = NewEndpoint(0);
    ChildProcess server;
    // The server is started directly here, not through the launcher, so the test controls its
    // lifetime.
    ASSERT_TRUE(StartEchoServer(server, L"--endpoint " + endpoint + L" --first 30000 --idle 30000"));
    BridgeConnection* connection = ConnectWhenListening(0, endpoint);
    ASSERT_NE(nullptr, connection);
    BridgeConnection* copy = connection;
    EXPECT_TRUE(Bridge().IsServerListening(connection));

    // Once the server process is ended, the existing binding is still returned, but calls through
    // it fail.
    server.End();
    EXPECT_FALSE(Bridge().IsServerListening(connection));
    unsigned long code = 0;
    LONG result = 0;
    // The RPC runtime reports the dead server as an SEH exception, so result keeps its initial 0
    // and the exception code tells which failure occurred.
    EXPECT_TRUE(RaisesSeh([&] { result = Bridge().RequestShutdown(Bridge().GetBinding(connection)); }, &code));
    EXPECT_TRUE(code == RPC_S_SERVER_UNAVAILABLE || code == RPC_S_CALL_FAILED_DNE || code == RPC_S_CALL_FAILED) << code;
    EXPECT_EQ(0, result);

    EXPECT_TRUE(Bridge().Disconnect(&connection));  // the failed close is swallowed
    EXPECT_EQ(nullptr, connection);
    EXPECT_FALSE(Bridge().Disconnect(&connection));  // released: the caller's pointer is null
    EXPECT_FALSE(Bridge().Disconnect(&copy));        // a stale copy no longer carries the tag
}

TEST(BridgeClient, RequestShutdownWithoutBindingRaises) {
    unsigned long code = 0;
    // A null binding is rejected by the RPC runtime with RPC_S_INVALID_BINDING rather than
    // returning a result.
    EXPECT_TRUE(RaisesSeh([&] { Bridge().RequestShutdown(nullptr); }, &code));
    EXPECT_EQ(static_cast<unsigned long>(RPC_S_INVALID_BINDING), code);
}

}  // namespace
