// Connecting through the bridge against its floor, and calls through the bridge's binding against a raw
// binding, over local RPC to the echo server program in a child process.
// The floor of a connection and its end is the sequence the bridge has to make, made raw: the string
// binding composed, a binding made from it, the listening inquiry, the control interface's open of a link,
// then the link's close and the binding freed. Beside it, for comparison, the earlier floor: a raw
// binding, one null call and its release.
// All sides run in alternating rounds within one run, and each round's ratio is taken on its own; --scale K
// makes K times as many connections per round, and K x 1,000 links opened and closed for the memory figures.
#include <windows.h>
#include <rpc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BridgeEcho.h"
#include "BridgeLibrary.h"
#include "RawBridgeControl.h"
#include "BenchScale.h"
#include "support/ChildProcess.h"

extern "C" {
void* __RPC_USER MIDL_user_allocate(size_t size) { return qvbridge::Bridge().Alloc(size); }
void __RPC_USER MIDL_user_free(void* memory) { qvbridge::Bridge().Free(memory); }
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kConnectGoal = 1.10;
constexpr int kMemoryLinks = 1000;  // times the scale

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// What a connection and its end ask of the platform, in the bridge's order: the string binding composed
// and a binding made from it, the listening inquiry, the link opened, the string freed; then the link
// closed and the binding freed. False when a step failed.
bool RawConnectDisconnect(const std::wstring& endpoint) {
    RPC_WSTR stringBinding = nullptr;
    if (::RpcStringBindingComposeW(nullptr, reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(L"ncalrpc")), nullptr,
                                   reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(endpoint.c_str())), nullptr,
                                   &stringBinding) != RPC_S_OK)
        return false;
    RPC_BINDING_HANDLE binding = nullptr;
    bool ok = ::RpcBindingFromStringBindingW(stringBinding, &binding) == RPC_S_OK;
    BRIDGE_LINK link = nullptr;
    if (ok) {
        ok = ::RpcMgmtIsServerListening(binding) == RPC_S_OK;
        link = RawBridgeControlOpen(binding);
    }
    ::RpcStringFreeW(&stringBinding);
    if (!link) ok = false;
    if (link) RawBridgeControlClose(&link);
    if (binding) ::RpcBindingFree(&binding);
    return ok;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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

    const int rounds = 8, connects = 100 * scale, calls = 1000;
    double bridgeConnect = 0, floorConnect = 0, oldFloorConnect = 0, bridgeCalls = 0, rawCalls = 0;
    std::vector<double> roundRatios, roundOldRatios;
    int failures = 0;

    RPC_BINDING_HANDLE raw = nullptr;
    ::RpcBindingFromStringBindingW(stringBinding, &raw);
    RPC_BINDING_HANDLE viaBridge = bridge.GetBinding(keeper);
    EchoNull(raw);  // both connections exist before timing
    EchoNull(viaBridge);
    if (!RawConnectDisconnect(endpoint)) ++failures;

    // Alternate the compared operations one by one, so that all see the same machine; each round's ratio
    // is judged on its own, since under load the sums of two rounds can come from different loads.
    for (int round = 0; round < rounds; ++round) {
        double ours = 0, floor = 0, oldFloor = 0;
        for (int i = 0; i < connects; ++i) {
            Clock::time_point start = Clock::now();
            BridgeConnection* connection = bridge.Connect(BRIDGE_PROTOCOL_LOCAL, endpoint.c_str(), nullptr, nullptr, 0);
            if (!connection || !bridge.Disconnect(&connection)) ++failures;
            ours += Seconds(start);

            start = Clock::now();
            if (!RawConnectDisconnect(endpoint)) ++failures;
            floor += Seconds(start);

            start = Clock::now();
            RPC_BINDING_HANDLE binding = nullptr;
            if (::RpcBindingFromStringBindingW(stringBinding, &binding) == RPC_S_OK) {
                EchoNull(binding);
                ::RpcBindingFree(&binding);
            } else {
                ++failures;
            }
            oldFloor += Seconds(start);
        }
        bridgeConnect += ours;
        floorConnect += floor;
        oldFloorConnect += oldFloor;
        roundRatios.push_back(ours / floor);
        roundOldRatios.push_back(ours / oldFloor);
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
    const double perConnect = bridgeConnect / totalConnects * 1e6, perFloor = floorConnect / totalConnects * 1e6;
    const double perOldFloor = oldFloorConnect / totalConnects * 1e6;
    const double bridgeRate = totalCalls / bridgeCalls, rawRate = totalCalls / rawCalls;
    const double ratio = Median(roundRatios);
    std::printf("%-58s %12s\n", "measure (ncalrpc, echo server in a child process)", "value");
    std::printf("%-58s %12.1f\n", "BridgeConnect + BridgeDisconnect, us each", perConnect);
    std::printf("%-58s %12.1f\n", "floor: compose, bind, inquiry, open, close, free; us each", perFloor);
    std::printf("%-58s %12.1f\n", "earlier floor: raw binding + one null call + free, us each", perOldFloor);
    std::printf("%-58s %12.2f\n", "the floor / the earlier floor", perFloor / perOldFloor);
    std::printf("%-58s %12.2f\n", "connect + disconnect / the earlier floor (median of rounds)", Median(roundOldRatios));
    std::printf("%-58s %12.2f\n", "connect + disconnect / floor, all rounds summed", perConnect / perFloor);
    std::printf("%-58s %12.0f\n", "null calls/s through the bridge's binding", bridgeRate);
    std::printf("%-58s %12.0f\n", "null calls/s through a raw binding", rawRate);
    std::printf("%-58s %12.2f\n", "echo through the bridge / raw (goal >= 0.95)", bridgeRate / rawRate);
    std::printf("%-58s %12.2f%s\n", "connect + disconnect / floor (median of rounds)", ratio,
                bench::GoalNote(ratio, kConnectGoal).c_str());
    std::printf("%-58s %12.1f\n", "links opened and closed for memory", static_cast<double>(memoryLinks));
    std::printf("%-58s %12.1f\n", "  peak private bytes above the start, per link", memory.PeakPerItem(memoryLinks));
    std::printf("%-58s %12.1f\n", "  private bytes kept, per link", memory.KeptBytes() / memoryLinks);
    std::printf("%-58s %12ld\n", "  handles kept", memory.KeptHandles());
    std::printf("%-58s %12d\n", "failures", failures);
    bench::PrintSweepRow({"bridge-connect", scale, totalConnects, bridgeConnect * 1e3, floorConnect * 1e3, kConnectGoal, memory,
                          static_cast<double>(memoryLinks), ratio});
    std::printf("ratio: %.2f\n", ratio);
    return failures == 0 ? 0 : 1;
}
