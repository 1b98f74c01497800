// Soak: many lifetimes of every object the components hand out, from 16 threads, with the handle count and
// the private bytes of the process measured before and after each phase (after a warm-up that fills the
// caches every process keeps). A phase passes when neither grows beyond a small constant:
// kHandleSlack handles and kPrivateSlack bytes.
//   flat:    QVPSCreateProgramStatisticsManager / QVPSGetProgramStatistics / QVPSCloseProgramStatisticsManager
//   com:     statistics objects through the class factory, a few questions each
//   bridge:  BridgeConnect / BridgeDisconnect pairs to an echo server (also measured: the server process)
//   ondrix:  ProcessInfo64 objects from the local server (also measured: the server process)
// --count N sets the flat cycles (default 100000); the other phases scale with it (N/10, N/10, N/100).
#include "harness/AskStatistics.h"
#include "harness/FuzzHarness.h"
#include "harness/StatisticsFiles.h"

#include "QVPSAPI.h"
#include "api/FlatExports.h"
#include "common/BStr.h"
#include "common/UniqueHandle.h"
#include "statsapi/engine/EngineFixtures.h"
#include "support/TempFolder.h"

#include "BridgeLibrary.h"
#ifdef QV_SOAK_ONDRIX
#include "PiSupport.h"
#include "ProcessInfo64.h"
#endif

#include <objbase.h>
#include <psapi.h>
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
};

// Wine reports neither a handle count nor private bytes through the usual calls (both read 0), so both are
// counted directly: the process's entries in the system handle table, and its committed private memory.
long HandleCount(DWORD pid) {
    struct HandleEntry {  // the table's entry as Wine and 32-bit-pid Windows lay it out
        ULONG ownerPid;
        BYTE objectType, flags;
        USHORT value;
        PVOID object;
        ACCESS_MASK access;
    };
    using QuerySystemFn = LONG(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<QuerySystemFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    std::vector<BYTE> buffer(1 << 20);
    for (int attempt = 0; query && attempt < 8; ++attempt) {
        ULONG length = 0;
        const LONG status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &length);
        if (status == kInfoLengthMismatch) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) break;
        const ULONG count = *reinterpret_cast<const ULONG*>(buffer.data());
        const auto* entries = reinterpret_cast<const HandleEntry*>(buffer.data() + sizeof(void*));
        long owned = 0;
        for (ULONG i = 0; i < count; ++i) owned += entries[i].ownerPid == pid;
        return owned;
    }
    return -1;
}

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

Usage Measure(HANDLE process) {
    Usage usage;
    usage.handles = HandleCount(::GetProcessId(process));
    usage.privateBytes = PrivateBytes(process);
    return usage;
}

// Runs `cycles` calls of `cycle` spread over the threads; each thread initialises COM for itself.
void RunThreads(unsigned cycles, const std::function<bool(unsigned)>& cycle, std::atomic<unsigned>& failures) {
    std::atomic<unsigned> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (unsigned i; (i = next++) < cycles;)
                if (!cycle(i)) ++failures;
            ::CoUninitialize();
        });
    }
    for (std::thread& thread : threads) thread.join();
}

// Warm-up, then the measured run; prints the figures and fails the phase on growth beyond the constants.
// `allowance` is growth per cycle that the platform itself causes (measured, see PlatformLeakPerCall).
void Phase(qvfuzz::Harness& harness, const char* name, unsigned cycles, const std::function<bool(unsigned)>& cycle,
           HANDLE peer = nullptr, Usage allowance = {}) {
    std::atomic<unsigned> failures{0};
    // Warm-up: the runtime's thread pools and caches reach their size before the measurement.
    RunThreads(cycles / 10 + 2 * kThreads, cycle, failures);
    failures = 0;
    const Usage before = Measure(::GetCurrentProcess()), peerBefore = peer ? Measure(peer) : Usage{};
    const ULONGLONG start = ::GetTickCount64();
    RunThreads(cycles, cycle, failures);
    const ULONGLONG elapsed = ::GetTickCount64() - start;
    const Usage after = Measure(::GetCurrentProcess()), peerAfter = peer ? Measure(peer) : Usage{};
    std::printf("%-7s %7u cycles on %u threads in %6.1f s: handles %ld -> %ld (%+ld), private bytes %lld -> %lld (%+lld KB)\n",
                name, cycles, kThreads, static_cast<double>(elapsed) / 1000.0, before.handles, after.handles,
                after.handles - before.handles, before.privateBytes, after.privateBytes,
                (after.privateBytes - before.privateBytes) / 1024);
    if (peer)
        std::printf("%-7s server process: handles %ld -> %ld (%+ld), private bytes %lld -> %lld (%+lld KB)\n", name,
                    peerBefore.handles, peerAfter.handles, peerAfter.handles - peerBefore.handles, peerBefore.privateBytes,
                    peerAfter.privateBytes, (peerAfter.privateBytes - peerBefore.privateBytes) / 1024);
    std::fflush(stdout);
    if (failures) harness.Fail("%s: %u cycles failed", name, failures.load());
    const long handleLimit = kHandleSlack + allowance.handles * static_cast<long>(cycles);
    const long long privateLimit = kPrivateSlack + allowance.privateBytes * static_cast<long long>(cycles);
    if (allowance.handles || allowance.privateBytes)
        std::printf("%-7s allowed with the platform's own growth: %ld handles, %lld KB\n", name, handleLimit, privateLimit / 1024);
    if (after.handles - before.handles > handleLimit || after.privateBytes - before.privateBytes > privateLimit)
        harness.Fail("%s: the process grew beyond %ld handles or %lld bytes", name, handleLimit, privateLimit);
    if (peer && (peerAfter.handles - peerBefore.handles > kHandleSlack ||
                 peerAfter.privateBytes - peerBefore.privateBytes > kPrivateSlack))
        harness.Fail("%s: the server process grew beyond %ld handles or %lld bytes", name, kHandleSlack, kPrivateSlack);
}

// Wine 8 leaks in CoCreateInstance of a class it does not register when the context includes a local server
// (two handles a call, measured). Every manager's resolver asks once for the shell's installed-applications
// enumerator, with the context the component must use: that growth is the platform's, measured here with
// the same call alone and allowed per cycle. On Windows, where the class exists, it is 0.
Usage PlatformLeakPerCall() {
    static const CLSID kEnumInstalledApps = {0x0B124F8F, 0x91F0, 0x11D1, {0xB8, 0xB5, 0x00, 0x60, 0x08, 0x05, 0x93, 0x82}};
    constexpr int kCalls = 200;
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const Usage before = Measure(::GetCurrentProcess());
    for (int i = 0; i < kCalls; ++i) {
        ComPtr<IUnknown> object;
        ::CoCreateInstance(kEnumInstalledApps, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(object.GetAddressOf()));
    }
    const Usage after = Measure(::GetCurrentProcess());
    ::CoUninitialize();
    Usage perCall;
    perCall.handles = (after.handles - before.handles + kCalls / 2) / kCalls;
    perCall.privateBytes = std::max(0ll, (after.privateBytes - before.privateBytes) / kCalls);
    return perCall;
}

bool FlatCycle(unsigned i) {
    HQVPSMANAGER manager = nullptr;
    if (QVPSCreateProgramStatisticsManager(1, 0, &manager) != ERROR_SUCCESS) return false;
    ProgramStatisticsRecord record{};
    record.cbSize = kProgramStatisticsRecordSize;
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
    if (keyed.empty() || !qvtest::WriteFileBytes(slot.Folder() + kStatisticsFileName, keyed)) {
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
            std::wstring commandLine = L"\"" + server + L"\" --endpoint " + endpoint + L" --first 600000 --idle 600000";
            STARTUPINFOW startup{};
            startup.cb = sizeof(startup);
            PROCESS_INFORMATION info{};
            if (!::CreateProcessW(server.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
                harness.Fail("cannot start the echo server");
                break;
            }
            qv::UniqueHandle process(info.hProcess), thread(info.hThread);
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
                }, process.Get());
                std::printf("bridge: %u connects answered null (last error %lu)\n", refused.load(), lastError.load());
                bridge.Disconnect(&keeper);
            }
            if (::WaitForSingleObject(process.Get(), 60000) != WAIT_OBJECT_0) ::TerminateProcess(process.Get(), 1);
            break;
        }
        default: {
            harness.Describe("Ondrix64 objects");
#ifdef QV_SOAK_ONDRIX
            ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            {
                qvtest::RegistrationGuard registration;
                ComPtr<IProcessInfo64> keeper;  // keeps the server running between the measured lifetimes
                HRESULT hr = ::CoCreateInstance(CLSID_ProcessInfo64, nullptr, CLSCTX_LOCAL_SERVER, IID_IProcessInfo64,
                                                reinterpret_cast<void**>(keeper.GetAddressOf()));
                long serverPid = 0;
                if (FAILED(hr) || FAILED(keeper->GetProcessInfoProcId(&serverPid))) {
                    harness.Fail("no ProcessInfo64 object from the local server (0x%08lX): is Ondrix64 registered?",
                                 static_cast<unsigned long>(hr));
                } else {
                    qv::UniqueHandle server(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(serverPid)));
                    const long self = static_cast<long>(::GetCurrentProcessId());
                    // The class itself, without COM between: what the server's own code keeps.
                    Phase(harness, "ondrix in-process", flatCycles / 100, [&](unsigned) {
                        ComPtr<IProcessInfo64> object;
                        if (FAILED(CProcessInfo64::CreateInstance(IID_IProcessInfo64, reinterpret_cast<void**>(object.GetAddressOf()))))
                            return false;
                        qv::BStr commandLine;
                        return SUCCEEDED(object->GetProcessCommandLine(self, commandLine.Receive())) && commandLine.Get() != nullptr;
                    });
                    Phase(harness, "ondrix", flatCycles / 100, [&](unsigned) {
                        ComPtr<IProcessInfo64> object;
                        if (FAILED(::CoCreateInstance(CLSID_ProcessInfo64, nullptr, CLSCTX_LOCAL_SERVER, IID_IProcessInfo64,
                                                      reinterpret_cast<void**>(object.GetAddressOf()))))
                            return false;
                        qv::BStr commandLine;
                        return SUCCEEDED(object->GetProcessCommandLine(self, commandLine.Receive())) && commandLine.Get() != nullptr;
                    }, server.Get());
                }
            }
            ::CoUninitialize();
#else
            std::printf("ondrix: the 64-bit server is not part of this build\n");
#endif
            break;
        }
        }
    });
    return result;
}
