// Reads the loaded modules of a process holding about 100 modules:
//   PSAPI in-process (EnumProcessModulesEx, GetModuleFileNameExW, GetModuleInformation): the floor;
//   ReadLoadedModules on the class in-process, alone and with every record read back;
//   ReadLoadedModules plus every record through GetLoadedModulesData from an out-of-process client,
//   against its own floor: the same read in-process plus one null out-of-process call per remote call
//   that a client must make (the read, the count, and one per record).
// --scale K loads K x 80 copies of the module. Last line: ratio of the in-process ReadLoadedModules to PSAPI
// (not run above K = 4).
//
// --records N: the server's memory and time for one read of N records, from a target that presents N
// made-up loader entries besides its own modules (no floor: loading thousands of DLLs and Wine's PSAPI
// over them take hours).
// "bench_procinfo.exe target <folder> <count>" is the target: it loads the copies and waits;
// "bench_procinfo.exe synthetic <count>" presents that many made-up entries instead.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "ProcessInfo64.h"
#include "winsupport/BStr.h"
#include "winsupport/ComApartment.h"
#include "winsupport/LocalMemory.h"
#include "winsupport/RegKey.h"
#include "winsupport/UniqueHandle.h"
#include "support/ChildProcess.h"
#include "support/ProcessRunner.h"
#include "support/LoaderEntries.h"
#include "support/TempFolder.h"

#include <wrl/client.h>
#include "BenchClock.h"
#include "BenchScale.h"

using namespace ondrix;

namespace {

int g_copies = 80;  // times the scale
constexpr double kRemoteGoal = 1.10;
constexpr int kRounds = 11;
constexpr int kRemoteRounds = 10;
constexpr int kLargestPsapiScale = 4;

std::wstring CopyName(const std::wstring& folder, int index) {
    wchar_t name[32];
    std::swprintf(name, 32, L"\\bench_mod_%03d.dll", index);
    return folder + name;
}

// The target signals "<prefix><its process id>" once its copies are loaded.
constexpr wchar_t kReadyEventPrefix[] = L"Local\\qv_bench_procinfo_ready_";

[[noreturn]] void SignalReadyAndWait() {
    qvtest::SignalReady(kReadyEventPrefix);
    for (;;) ::Sleep(1000);
}

int RunTarget(const std::wstring& folder, int count) {
    for (int i = 0; i < count; ++i) {
        if (!::LoadLibraryW(CopyName(folder, i).c_str())) return 3;
    }
    SignalReadyAndWait();
}

// Names as long as the copies' paths in a temporary folder, each its own text.
int RunSyntheticTarget(int count) {
    static std::vector<std::wstring> texts;
    std::vector<qvtest::LoaderName> names;
    texts.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        wchar_t name[96];
        std::swprintf(name, 96, L"C:\\users\\bench\\AppData\\Local\\Temp\\qvtest-synthetic\\bench_mod_%05d.dll", i);
        texts.emplace_back(name);
        names.push_back({texts.back().c_str(), static_cast<USHORT>(texts.back().size() * sizeof(wchar_t))});
    }
    if (!qvtest::AppendLoaderEntries(names)) return 3;
    SignalReadyAndWait();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The floor: the same list through PSAPI, names and base/size included.
size_t PsapiRead(DWORD pid) {
    qv::UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE, pid));
    if (!process) return 0;
    std::vector<HMODULE> modules(1024);
    DWORD needed = 0;
    for (;;) {
        const DWORD room = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (!::EnumProcessModulesEx(process.Get(), modules.data(), room, &needed, LIST_MODULES_ALL)) return 0;
        if (needed <= room) break;
        modules.resize(needed / sizeof(HMODULE) + 64);
    }
    const size_t count = needed / sizeof(HMODULE);
    size_t named = 0;
    for (size_t i = 0; i < count; ++i) {
        wchar_t path[MAX_PATH];
        MODULEINFO info{};
        if (::GetModuleFileNameExW(process.Get(), modules[i], path, MAX_PATH) &&
            ::GetModuleInformation(process.Get(), modules[i], &info, sizeof info))
            ++named;
    }
    return named;
}

LONG ReadRecords(IProcessInfo64* object) {
    LONG count = 0;
    object->GetLoadedModulesCount(&count);
    for (LONG i = 0; i < count; ++i) {
        qv::BStr name;
        LONGLONG base = 0;
        LONG size = 0;
        object->GetLoadedModulesData(i, name.Receive(), &base, &size);
    }
    return count;
}

// One read of the target's list and every record of it; the records' count.
LONG ReadAll(IProcessInfo64* object, LONG pid) {
    object->ReadLoadedModules(pid);
    return ReadRecords(object);
}

DWORD RunServerSwitch(const wchar_t* option) {
    qvtest::ChildProcess server(L"Ondrix64.exe", option);
    return server.Started() ? server.Wait(30000) : 0xFFFFFFFF;
}

const wchar_t kTypeLibVersionKey[] = L"Software\\Classes\\TypeLib\\{8195A3CB-8892-4914-A680-FEBD2C1A2EC2}\\1.0";

// Machine-wide registration for the out-of-process run, removed again at the end. Wine's marshaler
// looks for the type library under locale 0 only; the entry it needs is added for the run.
struct Registration {
    bool ok = false;
    Registration() {
        ok = RunServerSwitch(L"/RegServer") == 0;
        if (!ok) return;
        const std::wstring version = kTypeLibVersionKey;
        wchar_t path[MAX_PATH];
        DWORD size = sizeof path;
        if (::RegGetValueW(HKEY_LOCAL_MACHINE, (version + L"\\409\\win64").c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                           path, &size) != ERROR_SUCCESS)
            return;
        qv::RegKey neutral;
        if (neutral.Create(HKEY_LOCAL_MACHINE, (version + L"\\0\\win64").c_str(), KEY_WRITE) == ERROR_SUCCESS)
            ::RegSetValueExW(neutral.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), size);
    }
    ~Registration() {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kTypeLibVersionKey) + L"\\0").c_str());
        RunServerSwitch(L"/UnregServer");
    }
};

// Ondrix64 out of process for the run: registered, one object made, and its server process opened so
// that its memory can be measured. The object goes before the registration does.
struct RemoteServer {
    Registration registration;
    Microsoft::WRL::ComPtr<IProcessInfo64> object;
    qv::UniqueHandle process;
    RemoteServer() {
        if (!registration.ok || FAILED(::CoCreateInstance(CLSID_ProcessInfo64, nullptr, CLSCTX_LOCAL_SERVER, IID_IProcessInfo64,
                                                          reinterpret_cast<void**>(object.GetAddressOf()))))
            return;
        LONG pid = 0;
        object->GetProcessInfoProcId(&pid);
        process.Reset(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE,
                                    static_cast<DWORD>(pid)));
    }
};

// The module's copies in a temporary folder, removed with it.
struct TempCopies {
    qvtest::TempFolder folder;
    int count = 0;
    TempCopies() {
        const std::wstring source = qvtest::ProgramFolder() + L"bench_procinfo_module.dll";
        for (int i = 0; i < g_copies; ++i) {
            if (!::CopyFileW(source.c_str(), CopyName(folder.Path(), i).c_str(), FALSE)) break;
            count = i + 1;
        }
    }
};

// The target process, loaded and waiting; ended at the end.
struct Target {
    qvtest::ChildProcess process;
    Target(const std::wstring& arguments, DWORD readyTimeoutMs) {
        qvtest::ChildOptions options;
        options.readyEventPrefix = kReadyEventPrefix;
        options.readyTimeoutMs = readyTimeoutMs;
        options.endExitCode = 0;
        options.endWaitMs = 10000;
        process.Start(qvtest::ProgramPath(), arguments, options);
    }
    bool Ready() const { return process.Ready(); }
    DWORD Pid() const { return process.Id(); }
};

// One cheap out-of-process call per remote call of a read: the read itself, the count, and one per record.
// What any remote read of the records has to pay at least.
constexpr LONG kCallsBesideRecords = 2;
void NullCalls(IProcessInfo64* object, LONG count) {
    for (LONG i = 0; i < count; ++i) {
        LONG ignored = 0;
        object->GetLoadedModulesCount(&ignored);
    }
}

int RunBenchmark(int scale) {
    TempCopies copies;
    if (copies.count != g_copies) {
        std::printf("could not copy the module DLL\n");
        return 1;
    }
    // Loading the copies takes longer the more there are: a minute per 80.
    Target target(L"target \"" + copies.folder.Path() + L"\" " + std::to_wstring(copies.count),
                  static_cast<DWORD>(60000) * static_cast<DWORD>((copies.count + 79) / 80));
    if (!target.Ready()) {
        std::printf("target did not start\n");
        return 1;
    }
    const LONG pid = static_cast<LONG>(target.Pid());

    Microsoft::WRL::ComPtr<IProcessInfo64> local;
    if (FAILED(CProcessInfo64::CreateInstance(IID_IProcessInfo64, reinterpret_cast<void**>(local.GetAddressOf())))) return 1;
    LONG modules = 0;
    local->ReadLoadedModules(pid);
    local->GetLoadedModulesCount(&modules);
    // Wine's PSAPI walks the whole list for every module, so its time grows with the square of the list:
    // above the first size one round of it is enough, and above four times the first size (a quarter of an
    // hour a round there) it is not run. It is the floor of the in-process read only, not of the remote one.
    std::vector<double> floor, inProcess, inProcessRecords;
    const bool withPsapi = scale <= kLargestPsapiScale;
    size_t floorModules = 0;
    if (withPsapi) {
        const double start = NowMs();
        floorModules = PsapiRead(target.Pid());
        floor.push_back(NowMs() - start);
    }
    for (int round = 0; round < kRounds; ++round) {
        double start = NowMs();
        if (scale == 1 && round > 0) {
            PsapiRead(target.Pid());
            floor.push_back(NowMs() - start);
        }
        start = NowMs();
        local->ReadLoadedModules(pid);
        inProcess.push_back(NowMs() - start);
        start = NowMs();
        ReadAll(local.Get(), pid);
        inProcessRecords.push_back(NowMs() - start);
    }

    std::vector<double> remote, remoteFloor, remoteRatios;
    LONG remoteModules = 0;
    bench::MemoryUse serverFirst, serverRounds;
    {
        RemoteServer server;
        if (IProcessInfo64* object = server.object.Get()) {
            // The server's memory: the first read of every record, then what the timed rounds add.
            const HANDLE measured = server.process ? server.process.Get() : ::GetCurrentProcess();
            serverFirst = bench::MeasureMemory([&](bench::MemoryMeter&) { remoteModules = ReadAll(object, pid); }, measured);
            bench::MemoryMeter roundsMeter(measured);
            for (int round = 0; round < kRemoteRounds; ++round) {
                double start = NowMs();
                remoteModules = ReadAll(object, pid);
                remote.push_back(NowMs() - start);
                start = NowMs();
                ReadAll(local.Get(), pid);
                NullCalls(object, remoteModules + kCallsBesideRecords);
                remoteFloor.push_back(NowMs() - start);
                remoteRatios.push_back(remote.back() / remoteFloor.back());
            }
            serverRounds = roundsMeter.Finish();
            if (!server.process) std::printf("the server process could not be opened: its memory is not shown\n");
        }
    }

    std::printf("target modules: %ld (class), %zu (PSAPI)\n", static_cast<long>(modules), floorModules);
    std::printf("%-58s %10s\n", "variant (median of rounds)", "ms");
    if (withPsapi)
        std::printf("%-58s %10.3f\n", "PSAPI in-process (floor)", Median(floor));
    else
        std::printf("%-58s %10s\n", "PSAPI in-process (floor)", "not run");
    std::printf("%-58s %10.3f\n", "ReadLoadedModules, class in-process", Median(inProcess));
    std::printf("%-58s %10.3f\n", "ReadLoadedModules + every record, class in-process", Median(inProcessRecords));
    if (remote.empty()) {
        std::printf("%-58s %10s\n", "ReadLoadedModules + every record, out-of-process client", "failed");
    } else {
        std::printf("%-58s %10.3f  (%ld records)\n", "ReadLoadedModules + every record, out-of-process client",
                    Median(remote), static_cast<long>(remoteModules));
        std::printf("%-58s %10.3f\n", "floor: in-process read + a null remote call per call", Median(remoteFloor));
        if (withPsapi) std::printf("out-of-process / PSAPI: %.2f\n", Median(remote) / Median(floor));
        const double ratio = Median(remoteRatios);
        std::printf("out-of-process / its floor (median of paired rounds): %.2f%s\n", ratio,
                    bench::GoalNote(ratio, kRemoteGoal).c_str());
        std::printf("Ondrix64 private bytes: %.1f MB before, %.1f MB after reading %ld records (%.0f per record);"
                    " %+.0f bytes and %+ld handles over %d more reads\n",
                    static_cast<double>(serverFirst.before) / 1048576.0, static_cast<double>(serverFirst.after) / 1048576.0,
                    static_cast<long>(remoteModules), serverFirst.KeptBytes() / (remoteModules > 0 ? remoteModules : 1),
                    serverRounds.KeptBytes(), serverRounds.KeptHandles(), kRemoteRounds);
        // The row's kept figures are those of the repeated reads: the first read's records stay held by design.
        bench::PrintSweepRow({"ondrix64-remote-read", scale, static_cast<double>(remoteModules), Median(remote), Median(remoteFloor),
                              kRemoteGoal, serverFirst.WithKeptOf(serverRounds), 0, ratio});
    }
    if (withPsapi)
        std::printf("ratio: %.2f\n", Median(inProcess) / Median(floor));
    else
        std::printf("ratio: - (PSAPI not run at this size)\n");
    return 0;
}

// The server's memory for one read of many records, and what further reads keep.
int RunRecords(int count) {
    Target target(L"synthetic " + std::to_wstring(count), 60000);
    if (!target.Ready()) {
        std::printf("target did not start\n");
        return 1;
    }
    const LONG pid = static_cast<LONG>(target.Pid());
    RemoteServer server;
    IProcessInfo64* object = server.object.Get();
    if (!object || !server.process) {
        std::printf("the server could not be registered, started or opened\n");
        return 1;
    }
    LONG records = 0;
    double firstMs = 0;
    const bench::MemoryUse first = bench::MeasureMemory(
        [&](bench::MemoryMeter&) {
            const double start = NowMs();
            records = ReadAll(object, pid);
            firstMs = NowMs() - start;
        },
        server.process.Get());
    constexpr int kMoreReads = 3;
    bench::MemoryMeter more(server.process.Get());
    for (int round = 0; round < kMoreReads; ++round) ReadAll(object, pid);
    const bench::MemoryUse kept = more.Finish();
    // Its floor, as in the sized runs: the same read in-process plus a null remote call per remote call.
    Microsoft::WRL::ComPtr<IProcessInfo64> local;
    if (FAILED(CProcessInfo64::CreateInstance(IID_IProcessInfo64, reinterpret_cast<void**>(local.GetAddressOf())))) return 1;
    double start = NowMs();
    ReadAll(local.Get(), pid);
    const double inProcessMs = NowMs() - start;
    start = NowMs();
    NullCalls(object, records + kCallsBesideRecords);
    const double floorMs = inProcessMs + (NowMs() - start);
    start = NowMs();
    ReadAll(object, pid);
    const double remoteMs = NowMs() - start;
    const double perRecord = records > 0 ? static_cast<double>(records) : 1.0;
    std::printf("target: %d made-up loader entries besides its own modules\n", count);
    std::printf("ReadLoadedModules + every record, out-of-process client: %.1f ms first, %.1f ms again (%ld records, %.1f us each)\n",
                firstMs, remoteMs, static_cast<long>(records), remoteMs * 1000.0 / perRecord);
    std::printf("ReadLoadedModules + every record, class in-process: %.1f ms (%.1f us each)\n", inProcessMs,
                inProcessMs * 1000.0 / perRecord);
    std::printf("floor: in-process read + a null remote call per call: %.1f ms\n", floorMs);
    std::printf("out-of-process / its floor: %.2f%s\n", remoteMs / floorMs, bench::GoalNote(remoteMs / floorMs, kRemoteGoal).c_str());
    std::printf("Ondrix64 private bytes: %.1f MB before, %.1f MB after reading %ld records (%.0f per record), peak %.1f MB;"
                " %+.0f bytes and %+ld handles over %d more reads\n",
                static_cast<double>(first.before) / 1048576.0, static_cast<double>(first.after) / 1048576.0,
                static_cast<long>(records), first.KeptBytes() / perRecord, static_cast<double>(first.peak) / 1048576.0,
                kept.KeptBytes(), kept.KeptHandles(), kMoreReads);
    return records >= count ? 0 : 1;
}

}  // namespace

int main() {
    int argc = 0;
    const qv::UniqueLocal<LPWSTR*> argv(::CommandLineToArgvW(::GetCommandLineW(), &argc));
    if (!argv) return 1;
    if (argc >= 4 && std::wcscmp(argv.Get()[1], L"target") == 0) return RunTarget(argv.Get()[2], _wtoi(argv.Get()[3]));
    if (argc >= 3 && std::wcscmp(argv.Get()[1], L"synthetic") == 0) return RunSyntheticTarget(_wtoi(argv.Get()[2]));
    // -1 when the option is absent, 0 when its number is wrong.
    const int records = bench::ParseCount(argc, argv.Get(), L"--records", 1000000, -1);
    if (records == 0) {
        std::printf("usage: --records N, N a whole number from 1\n");
        return 2;
    }
    const int scale = records > 0 ? 1 : bench::ScaleFromCommandLine();
    if (scale == 0) return 2;
    g_copies *= scale;
    qv::ComApartment apartment(COINIT_APARTMENTTHREADED);
    if (!apartment.Succeeded()) return 1;
    int result = 1;
    try {
        result = records > 0 ? RunRecords(records) : RunBenchmark(scale);
    } catch (...) {
        std::printf("failed\n");
    }
    return result;
}
