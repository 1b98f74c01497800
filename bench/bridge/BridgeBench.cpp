// Connecting through the bridge against the bare minimum, and calls through the bridge's binding
// against a raw binding, over local RPC to the echo server program in a child process.
// Both sides of each comparison run in alternating rounds within one run; --scale K makes K times as many
// connections per round, and K x 1,000 links opened and closed for the memory figures.
#include <windows.h>
#include <rpc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BridgeEcho.h"
#include "BridgeLibrary.h"
#include "BenchScale.h"
#include "support/ChildProcess.h"

extern "C" {
void* __RPC_USER MIDL_user_allocate(size_t size) { return qvbridge::Bridge().Alloc(size); }
void __RPC_USER MIDL_user_free(void* memory) { qvbridge::Bridge().Free(memory); }
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kConnectGoal = 2.0;
constexpr int kMemoryLinks = 1000;  // times the scale

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
    const int scale = bench::ScaleFromCommandLine();
    if (scale == 0) return 2;
    qvbridge::BridgeLibrary& bridge = qvbridge::Bridge();
    if (!bridge.Connect) {
        std::printf("QorvelRPC32.dll not loaded\n");
        return 1;
    }
    std::wstring endpoint = L"qv_bench_bridge_" + std::to_wstring(::GetCurrentProcessId());
    // Left running at the end, the server is given time to stop by itself.
    qvtest::ChildOptions serverOptions;
    serverOptions.endGraceMs = 5000;
    serverOptions.endExitCode = 1;
    qvtest::ChildProcess server(L"QvBridgeEchoServer.exe",
                                L"--endpoint " + endpoint + L" --first 120000 --idle 120000", serverOptions);
    if (!server.Started()) {
        std::printf("cannot start the echo server\n");
        return 1;
    }

    BridgeConnection* keeper = nullptr;  // holds the server in use for the whole run
    for (int i = 0; i < 300 && !keeper; ++i, ::Sleep(50))
        keeper = bridge.Connect(BRIDGE_PROTOCOL_LOCAL, endpoint.c_str(), nullptr, nullptr, 0);
    if (!keeper) {
        std::printf("the echo server does not listen\n");
        return 1;
    }

    RPC_WSTR stringBinding = nullptr;
    ::RpcStringBindingComposeW(nullptr, reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(L"ncalrpc")), nullptr,
                               reinterpret_cast<RPC_WSTR>(endpoint.data()), nullptr, &stringBinding);

    const int rounds = 6, connects = 100 * scale, calls = 1000;
    double bridgeConnect = 0, floorConnect = 0, sameCallsConnect = 0, bridgeCalls = 0, rawCalls = 0;
    int failures = 0;

    RPC_BINDING_HANDLE raw = nullptr;
    ::RpcBindingFromStringBindingW(stringBinding, &raw);
    RPC_BINDING_HANDLE viaBridge = bridge.GetBinding(keeper);
    EchoNull(raw);  // both connections exist before timing
    EchoNull(viaBridge);

    // Alternate the compared operations one by one, so that both see the same machine.
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < connects; ++i) {
            Clock::time_point start = Clock::now();
            BridgeConnection* connection = bridge.Connect(BRIDGE_PROTOCOL_LOCAL, endpoint.c_str(), nullptr, nullptr, 0);
            if (!connection || !bridge.Disconnect(&connection)) ++failures;
            bridgeConnect += Seconds(start);

            start = Clock::now();
            RPC_BINDING_HANDLE binding = nullptr;
            if (::RpcBindingFromStringBindingW(stringBinding, &binding) == RPC_S_OK) {
                EchoNull(binding);
                ::RpcBindingFree(&binding);
            } else {
                ++failures;
            }
            floorConnect += Seconds(start);

            // What a connection and its end ask of the server, made raw: the launcher's inquiry whether it
            // listens, then two null calls in place of opening and closing the link.
            start = Clock::now();
            binding = nullptr;
            if (::RpcBindingFromStringBindingW(stringBinding, &binding) == RPC_S_OK) {
                if (::RpcMgmtIsServerListening(binding) != RPC_S_OK) ++failures;
                EchoNull(binding);
                EchoNull(binding);
                ::RpcBindingFree(&binding);
            } else {
                ++failures;
            }
            sameCallsConnect += Seconds(start);
        }
        for (int block = 0; block < calls / 50; ++block) {
            Clock::time_point start = Clock::now();
            for (int i = 0; i < 50; ++i) EchoNull(viaBridge);
            bridgeCalls += Seconds(start);
            start = Clock::now();
            for (int i = 0; i < 50; ++i) EchoNull(raw);
            rawCalls += Seconds(start);
        }
    }
    // Links opened and closed in a row, with the bridge's and the RPC runtime's state warm from the rounds.
    int memoryFailures = 0;
    const int memoryLinks = kMemoryLinks * scale;
    const bench::MemoryUse memory = bench::MeasureMemory([&](bench::MemoryMeter&) {
        for (int i = 0; i < memoryLinks; ++i) {
            BridgeConnection* connection = bridge.Connect(BRIDGE_PROTOCOL_LOCAL, endpoint.c_str(), nullptr, nullptr, 0);
            if (!connection || !bridge.Disconnect(&connection)) ++memoryFailures;
        }
    });
    failures += memoryFailures;
    ::RpcBindingFree(&raw);
    ::RpcStringFreeW(&stringBinding);

    bridge.RequestShutdown(viaBridge);
    bridge.Disconnect(&keeper);
    server.WaitExit(10000);  // its last words come before the table

    const double totalConnects = static_cast<double>(rounds) * connects;
    const double totalCalls = static_cast<double>(rounds) * calls;
    double perConnect = bridgeConnect / totalConnects * 1e6, perFloor = floorConnect / totalConnects * 1e6;
    double bridgeRate = totalCalls / bridgeCalls, rawRate = totalCalls / rawCalls;
    std::printf("%-52s %12s\n", "measure (ncalrpc, echo server in a child process)", "value");
    std::printf("%-52s %12.1f\n", "BridgeConnect + BridgeDisconnect, us each", perConnect);
    std::printf("%-52s %12.1f\n", "floor: raw binding + one null call + free, us each", perFloor);
    const double perSameCalls = sameCallsConnect / totalConnects * 1e6;
    std::printf("%-52s %12.1f\n", "raw: binding + listening inquiry + two null calls", perSameCalls);
    std::printf("%-52s %12.2f\n", "connect + disconnect / the same calls raw", perConnect / perSameCalls);
    std::printf("%-52s %12.2f\n", "the same calls raw / floor", perSameCalls / perFloor);
    std::printf("%-52s %12.0f\n", "null calls/s through the bridge's binding", bridgeRate);
    std::printf("%-52s %12.0f\n", "null calls/s through a raw binding", rawRate);
    std::printf("%-52s %12.2f\n", "echo through the bridge / raw (goal >= 0.95)", bridgeRate / rawRate);
    std::printf("%-52s %12.2f%s\n", "connect + disconnect / floor", perConnect / perFloor,
                bench::GoalNote(perConnect / perFloor, kConnectGoal).c_str());
    std::printf("%-52s %12.1f\n", "links opened and closed for memory", static_cast<double>(memoryLinks));
    std::printf("%-52s %12.1f\n", "  peak private bytes above the start, per link", memory.PeakPerItem(memoryLinks));
    std::printf("%-52s %12.1f\n", "  private bytes kept, per link", memory.KeptBytes() / memoryLinks);
    std::printf("%-52s %12ld\n", "  handles kept", memory.KeptHandles());
    std::printf("%-52s %12d\n", "failures", failures);
    bench::PrintSweepRow({"bridge-connect", scale, totalConnects, bridgeConnect * 1e3, floorConnect * 1e3, kConnectGoal, memory,
                          static_cast<double>(memoryLinks)});
    std::printf("ratio: %.2f\n", perConnect / perFloor);
    return failures == 0 ? 0 : 1;
}
