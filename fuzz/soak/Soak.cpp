// Soak: many lifetimes of every object the components hand out, from 16 threads, with the handle count and
// the private bytes of the process measured before and after each phase (after a warm-up that fills the
// caches every process keeps). A phase passes when neither grows beyond a small constant:
// kHandleSlack handles and kPrivateSlack bytes.
//   flat:    QVPSCreateProgramStatisticsManager / QVPSGetProgramStatistics / QVPSCloseProgramStatisticsManager
//   com:     statistics objects through the class factory, a few questions each
//   bridge:  BridgeConnect / BridgeDisconnect pairs to an echo server (also measured: the server process)
//   ondrix:  ProcessInfo64 objects from the local server (also measured: the server process), judged on
//            their growth beyond the platform's floor: the same lifetimes through a bare local server
// --count N sets the flat cycles (default 100000); the other phases scale with it (N/10, N/10, N/100).
#include "harness/AskStatistics.h"
#include "harness/FuzzHarness.h"
#include "harness/StatisticsFiles.h"

#include "QVPSAPI.h"
#include "api/FlatExports.h"
#include "winsupport/BStr.h"
#include "winsupport/ComApartment.h"
#include "winsupport/UniqueHandle.h"
#include "statsapi/engine/EngineFixtures.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include "BenchScale.h"
#include "BridgeLibrary.h"
#ifdef QV_SOAK_ONDRIX
#include "PiSupport.h"
#include "ProcessInfo64.h"
#include "SoakBareServer.h"
#include "winsupport/RegKey.h"
#endif

#include <objbase.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

constexpr unsigned kThreads = 16;
constexpr long kHandleSlack = 32;
constexpr long long kPrivateSlack = 4ll << 20;

struct Usage {
    long handles = 0;
    long long privateBytes = 0;
    long threads = 0;  // printed, not judged: Wine commits a thread's whole stack, so threads weigh in MB
};

// Wine reports neither a handle count nor private bytes through the usual calls (both read 0). Handles are
// counted by the benchmarks' meter (it tries the process's handle values: walking the system handle list
// can crash Wine's server while processes start and end), private bytes as committed private memory.
long long PrivateBytes(HANDLE process) {
    long long total = 0;
    MEMORY_BASIC_INFORMATION region;
    const BYTE* address = nullptr;
    while (::VirtualQueryEx(process, address, &region, sizeof(region)) == sizeof(region)) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += static_cast<long long>(region.RegionSize);
        const BYTE* next = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize;
        if (next <= address) break;
        address = next;
    }
    return total;
}

long ThreadCount(DWORD pid) {
    qv::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    long count = 0;
    for (BOOL more = ::Thread32First(snapshot.Get(), &entry); more; more = ::Thread32Next(snapshot.Get(), &entry))
        count += entry.th32OwnerProcessID == pid;
    return count;
}

Usage Measure(HANDLE process) {
    Usage usage;
    usage.handles = static_cast<long>(bench::HandleCount(process));
    usage.privateBytes = PrivateBytes(process);
    usage.threads = ThreadCount(::GetProcessId(process));
    return usage;
}

// Runs `cycles` calls of `cycle` spread over the threads; each thread initialises COM for itself.
void RunThreads(unsigned cycles, const std::function<bool(unsigned)>& cycle, std::atomic<unsigned>& failures) {
    std::atomic<unsigned> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            qv::ComApartment com(COINIT_MULTITHREADED);
            for (unsigned i; (i = next++) < cycles;)
                if (!cycle(i)) ++failures;
        });
    }
    for (std::thread& thread : threads) thread.join();
}

// What a phase grew: this process, and the server process it used (zero without one).
struct Growth {
    Usage client, server;
};

Usage Difference(const Usage& after, const Usage& before) {
    return {after.handles - before.handles, after.privateBytes - before.privateBytes, after.threads - before.threads};
}

// Warm-up, then the measured run; prints the figures (a failed cycle fails the phase) and returns them.
Growth Measured(qvfuzz::Harness& harness, const char* name, unsigned cycles, const std::function<bool(unsigned)>& cycle,
                HANDLE peer) {
    std::atomic<unsigned> failures{0};
    // Warm-up: the runtime's thread pools and caches reach their size before the measurement.
    RunThreads(cycles / 10 + 2 * kThreads, cycle, failures);
    failures = 0;
    const Usage before = Measure(::GetCurrentProcess()), peerBefore = peer ? Measure(peer) : Usage{};
    const ULONGLONG start = ::GetTickCount64();
    RunThreads(cycles, cycle, failures);
    const ULONGLONG elapsed = ::GetTickCount64() - start;
    const Usage after = Measure(::GetCurrentProcess()), peerAfter = peer ? Measure(peer) : Usage{};
    const Growth grown{Difference(after, before), peer ? Difference(peerAfter, peerBefore) : Usage{}};
    std::printf("%-7s %7u cycles on %u threads in %6.1f s: handles %ld -> %ld (%+ld), private bytes %lld -> %lld (%+lld KB)\n",
                name, cycles, kThreads, static_cast<double>(elapsed) / 1000.0, before.handles, after.handles,
                grown.client.handles, before.privateBytes, after.privateBytes, grown.client.privateBytes / 1024);
    if (peer)
        std::printf("%-7s server process: handles %ld -> %ld (%+ld), private bytes %lld -> %lld (%+lld KB), threads %ld -> %ld\n",
                    name, peerBefore.handles, peerAfter.handles, grown.server.handles, peerBefore.privateBytes,
                    peerAfter.privateBytes, grown.server.privateBytes / 1024, peerBefore.threads, peerAfter.threads);
    std::fflush(stdout);
    if (failures) harness.Fail("%s: %u cycles failed", name, failures.load());
    return grown;
}

// A measured phase that fails on growth beyond the constants. `allowance` is growth per cycle that the
// platform itself causes (measured, see PlatformLeakPerCall). `floor`, when given, is what the same
// cycles grew through a bare server of the platform's (see BareServer.cpp): then the constants hold for
// the growth beyond that floor, in each process.
void Phase(qvfuzz::Harness& harness, const char* name, unsigned cycles, const std::function<bool(unsigned)>& cycle,
           HANDLE peer = nullptr, Usage allowance = {}, const Growth* floor = nullptr) {
    const Growth grown = Measured(harness, name, cycles, cycle, peer);
    const long handleLimit = kHandleSlack + allowance.handles * static_cast<long>(cycles);
    const long long privateLimit = kPrivateSlack + allowance.privateBytes * static_cast<long long>(cycles);
    if (allowance.handles || allowance.privateBytes)
        std::printf("%-7s allowed with the platform's own growth: %ld handles, %lld KB\n", name, handleLimit, privateLimit / 1024);
    // Growth beyond the floor; a floor that shrank allows nothing extra.
    auto beyond = [floor](const Usage& grew, Usage Growth::*part) {
        if (!floor) return grew;
        const Usage& base = floor->*part;
        return Usage{grew.handles - std::max(0l, base.handles), grew.privateBytes - std::max(0ll, base.privateBytes)};
    };
    const Usage client = beyond(grown.client, &Growth::client), server = beyond(grown.server, &Growth::server);
    if (floor)
        std::printf("%-7s beyond the bare server's floor: client %+ld handles, %+lld KB; server %+ld handles, %+lld KB\n",
                    name, client.handles, client.privateBytes / 1024, server.handles, server.privateBytes / 1024);
    if (client.handles > handleLimit || client.privateBytes > privateLimit)
        harness.Fail("%s: the process grew beyond %ld handles or %lld bytes", name, handleLimit, privateLimit);
    if (peer && (server.handles > kHandleSlack || server.privateBytes > kPrivateSlack))
        harness.Fail("%s: the server process grew beyond %ld handles or %lld bytes", name, kHandleSlack, kPrivateSlack);
}

// Wine 8 leaks in CoCreateInstance of a class it does not register when the context includes a local server
// (two handles a call, measured). Every manager's resolver asks once for the shell's installed-applications
// enumerator, with the context the component must use: that growth is the platform's, measured here with
// the same call alone and allowed per cycle. On Windows, where the class exists, it is 0.
Usage PlatformLeakPerCall() {
    static const CLSID kEnumInstalledApps = {0x0B124F8F, 0x91F0, 0x11D1, {0xB8, 0xB5, 0x00, 0x60, 0x08, 0x05, 0x93, 0x82}};
    constexpr int kCalls = 200;
    Usage before, after;
    {
        qv::ComApartment com;
        before = Measure(::GetCurrentProcess());
        for (int i = 0; i < kCalls; ++i) {
            ComPtr<IUnknown> object;
            ::CoCreateInstance(kEnumInstalledApps, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(object.GetAddressOf()));
        }
        after = Measure(::GetCurrentProcess());
    }
    Usage perCall;
    perCall.handles = (after.handles - before.handles + kCalls / 2) / kCalls;
    perCall.privateBytes = std::max(0ll, (after.privateBytes - before.privateBytes) / kCalls);
    return perCall;
}

bool FlatCycle(unsigned i) {
    HQVPSMANAGER manager = nullptr;
    if (QVPSCreateProgramStatisticsManager(1, 0, &manager) != ERROR_SUCCESS) return false;
    ProgramStatisticsRecord record{};
    record.cbSize = Qorvel::kProgramStatisticsRecordSize;
    const DWORD asked = QVPSGetProgramStatistics(manager, 1, qvfuzz::kFixtureIds[i % 5], 0, 0, 0, 0, &record);
    return QVPSCloseProgramStatisticsManager(manager) == ERROR_SUCCESS && (asked == ERROR_SUCCESS || asked == ERROR_INVALID_DATA);
}

bool ComCycle(unsigned i) {
    ComPtr<IClassFactory> factory;
    if (FAILED(DllGetClassObject(CLSID_QorvelProgramStatistics, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()))))
        return false;
    ComPtr<IQorvelProgramUsageInfo> usage;
    if (FAILED(factory->CreateInstance(nullptr, IID_IQorvelProgramUsageInfo, reinterpret_cast<void**>(usage.GetAddressOf()))))
        return false;
    qv::BStr id(qvfuzz::kFixtureIds[i % 5]);
    long counter = 0;
    qv::BStr history;
    return SUCCEEDED(usage->GetUsageCounter(id.Get(), 30, &counter)) &&
           SUCCEEDED(usage->GetStartCounterHistory(id.Get(), 7, 1, history.Receive()));
}

#ifdef QV_SOAK_ONDRIX
// One lifetime as the suite's clients live it: an object from the local server, its server's process
// id and a command line read through it, then the release.
bool ServerLifetime(REFCLSID clsid, long self) {
    ComPtr<IProcessInfo64> object;
    if (FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IProcessInfo64,
                                  reinterpret_cast<void**>(object.GetAddressOf()))))
        return false;
    LONG pid = 0;
    qv::BStr commandLine;
    return object->GetProcessInfoProcId(&pid) == S_OK && pid != self &&
           object->GetProcessCommandLine(self, commandLine.Receive()) == S_OK && commandLine.Get() != nullptr;
}

// `lifetimes` object lifetimes of a local server class, measured in this process and in the server's;
// one object is kept meanwhile so that the same server process serves them all. The server ends after.
// With `floor` the figures are stored there; otherwise the phase is judged, against `judgedAgainst` when given.
bool ServerLifetimes(qvfuzz::Harness& harness, const char* name, REFCLSID clsid, unsigned lifetimes, Growth* floor,
                     const Growth* judgedAgainst = nullptr) {
    qv::UniqueHandle server;
    {
        ComPtr<IProcessInfo64> keeper;
        const HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IProcessInfo64,
                                              reinterpret_cast<void**>(keeper.GetAddressOf()));
        LONG serverPid = 0;
        if (FAILED(hr) || keeper->GetProcessInfoProcId(&serverPid) != S_OK) {
            harness.Fail("%s: no object from the local server (0x%08lX): is it registered?", name,
                         static_cast<unsigned long>(hr));
            return false;
        }
        server.Reset(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE | SYNCHRONIZE, FALSE,
                                   static_cast<DWORD>(serverPid)));
        const long self = static_cast<long>(::GetCurrentProcessId());
        const auto cycle = [&](unsigned) { return ServerLifetime(clsid, self); };
        // The floor is measured, not judged: it is the platform's.
        if (floor) *floor = Measured(harness, name, lifetimes, cycle, server.Get());
        else Phase(harness, name, lifetimes, cycle, server.Get(), {}, judgedAgainst);
    }
    // The next phase must not find this server still serving.
    if (server && ::WaitForSingleObject(server.Get(), 60000) != WAIT_OBJECT_0) {
        harness.Fail("%s: the server did not end after its last object", name);
        ::TerminateProcess(server.Get(), 1);
    }
    return true;
}

// The bare server (BareServer.cpp) registered from beside the soak for the phase, and its lifetimes.
bool RunBareServerPhase(qvfuzz::Harness& harness, unsigned lifetimes, Growth& floor) {
    const std::wstring exe = qvbridge::OwnFolder() + qvsoak::kBareServerExe;
    qvtest::KeyTreeGuard registration(HKEY_LOCAL_MACHINE, qvsoak::kBareServerClsidKey);
    qv::RegKey key;
    const std::wstring command = L"\"" + exe + L"\"";
    if (::GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES ||
        key.Create(HKEY_LOCAL_MACHINE, (std::wstring(qvsoak::kBareServerClsidKey) + L"\\LocalServer32").c_str(),
                   KEY_WRITE) != ERROR_SUCCESS ||
        ::RegSetValueExW(key.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                         static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
        harness.Fail("cannot register the bare server %s", qvfuzz::Printable(exe).c_str());
        return false;
    }
    key.Reset();
    return ServerLifetimes(harness, "bare", qvsoak::kBareServerClsid, lifetimes, &floor);
}
#endif

}  // namespace

extern "C" {
void* __RPC_USER MIDL_user_allocate(size_t size) { return qvbridge::Bridge().Alloc(size); }
void __RPC_USER MIDL_user_free(void* memory) { qvbridge::Bridge().Free(memory); }
}

int wmain(int argc, wchar_t** argv) {
    qvfuzz::Options options;
    options.hangMs = 3600000;
    if (!qvfuzz::ParseOptions(argc, argv, options)) return 2;
    const unsigned flatCycles = options.count ? static_cast<unsigned>(options.count) : 100000;
    options.count = 4;
    qvfuzz::Harness harness("soak", options);
    std::printf("growth allowed per phase: %ld handles, %lld KB of private bytes\n", kHandleSlack, kPrivateSlack / 1024);

    qvtest::TempFolder scratch;
    size_t pageSize = 0;
    const std::string keyed = qvfuzz::MakeCleanStatisticsFile(scratch.Path(), true, pageSize);
    qvtest::MachineStatisticsDatabase slot;
    if (keyed.empty() || !qvtest::WriteFileBytes(slot.Folder() + Qorvel::kStatisticsFileName, keyed)) {
        std::printf("cannot write the statistics file\n");
        return 2;
    }

    const int result = harness.Run([&](qvfuzz::Rng&, uint64_t phase) {
        switch (phase) {
        case 0:
        {
            harness.Describe("flat API");
            const Usage platform = PlatformLeakPerCall();
            std::printf("platform: CoCreateInstance of the unregistered installed-applications enumerator grows the process "
                        "by %ld handles and %lld bytes a call\n", platform.handles, platform.privateBytes);
            Phase(harness, "flat", flatCycles, FlatCycle, nullptr, platform);
        }
            break;
        case 1:
            harness.Describe("statistics COM objects");
            Phase(harness, "com", flatCycles / 10, ComCycle);
            break;
        case 2: {
            harness.Describe("bridge links");
            qvbridge::BridgeLibrary& bridge = qvbridge::Bridge();
            const std::wstring server = qvbridge::OwnFolder() + L"QvBridgeEchoServer.exe";
            if (!bridge.Connect || ::GetFileAttributesW(server.c_str()) == INVALID_FILE_ATTRIBUTES) {
                harness.Fail("the bridge library or its echo server is missing");
                break;
            }
            const std::wstring endpoint = L"qv_soak_bridge_" + std::to_wstring(::GetCurrentProcessId());
            // After the phase the server is given a minute to stop by itself.
            qvtest::ChildOptions serverOptions;
            serverOptions.endGraceMs = 60000;
            serverOptions.endExitCode = 1;
            qvtest::ChildProcess process(server, L"--endpoint " + endpoint + L" --first 600000 --idle 600000", serverOptions);
            if (!process.Started()) {
                harness.Fail("cannot start the echo server");
                break;
            }
            BridgeConnection* keeper = nullptr;  // holds the server in use for the whole phase
            for (int i = 0; i < 600 && !keeper; ++i, ::Sleep(50))
                keeper = bridge.Connect(BRIDGE_PROTOCOL_LOCAL, endpoint.c_str(), nullptr, nullptr, 0);
            if (!keeper) {
                harness.Fail("the echo server does not listen");
            } else {
                // Wine's local RPC runs over named pipes: with 16 clients connecting at once some find no free
                // pipe instance in time and BridgeConnect answers null, as it must when nothing answers.
                // Those are counted, not failed; every link made must close.
                std::atomic<unsigned> refused{0};
                std::atomic<DWORD> lastError{0};
                Phase(harness, "bridge", flatCycles / 10, [&](unsigned) {
                    BridgeConnection* link = bridge.Connect(BRIDGE_PROTOCOL_LOCAL, endpoint.c_str(), nullptr, nullptr, 0);
                    if (!link) {
                        lastError = ::GetLastError();
                        ++refused;
                        return true;
                    }
                    return bridge.Disconnect(&link) && !link;
                }, process.Handle());
                std::printf("bridge: %u connects answered null (last error %lu)\n", refused.load(), lastError.load());
                bridge.Disconnect(&keeper);
            }
            process.End();
            break;
        }
        default: {
            harness.Describe("Ondrix64 objects");
#ifdef QV_SOAK_ONDRIX
            {
                qv::ComApartment com(COINIT_MULTITHREADED);
                qvtest::RegistrationGuard registration;
                const unsigned lifetimes = flatCycles / 100;
                const long self = static_cast<long>(::GetCurrentProcessId());
                // The class itself, without COM between: what the server's own code keeps.
                Phase(harness, "ondrix in-process", lifetimes, [&](unsigned) {
                    ComPtr<IProcessInfo64> object;
                    if (FAILED(ondrix::CProcessInfo64::CreateInstance(IID_IProcessInfo64, reinterpret_cast<void**>(object.GetAddressOf()))))
                        return false;
                    qv::BStr commandLine;
                    return SUCCEEDED(object->GetProcessCommandLine(self, commandLine.Receive())) && commandLine.Get() != nullptr;
                });
                // The same lifetimes through a bare server of the same interface: the platform's floor.
                Growth floor;
                const bool bare = RunBareServerPhase(harness, lifetimes, floor);
                ServerLifetimes(harness, "ondrix", CLSID_ProcessInfo64, lifetimes, nullptr, bare ? &floor : nullptr);
            }
#else
            std::printf("ondrix: the 64-bit server is not part of this build\n");
#endif
            break;
        }
        }
    });
    return result;
}
