// Target process of the tests.
//   pi_child hold <dll>...   loads the DLLs, signals ready, waits to be ended
//   pi_child churn <dll>...  signals ready, then loads and frees the DLLs in a loop until ended
//   pi_child exit            ends at once
//   pi_child cycle           bends its third loader-list link back to the second, then waits like hold
//   pi_child blank           sets the length of its own command line to 0, then waits like hold
//   pi_child longnames N     appends N made-up loader entries whose names all have the longest length a
//                            name can give (65534 bytes), then waits like hold
// "Ready" is the event "Local\qv_pi_child_ready_<own pid>", created by the parent before it resumes us.
#include <windows.h>
#include <shellapi.h>
#include <winternl.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "support/ChildProcess.h"
#include "winsupport/LocalMemory.h"
#include "support/LoaderEntries.h"

namespace {

void SignalReady() { qvtest::SignalReady(L"Local\\qv_pi_child_ready_"); }

// N entries after the real ones whose names all have the longest length a name can give. They all
// share one name buffer, so the child stays small while the names add up to N * 64 KB.
bool AppendLongNamedEntries(int count) {
    if (count <= 0) return false;
    static std::vector<wchar_t> name(32767, L'n');
    const qvtest::LoaderName longest{name.data(), static_cast<USHORT>(name.size() * sizeof(wchar_t))};
    return qvtest::AppendLoaderEntries(std::vector<qvtest::LoaderName>(static_cast<size_t>(count), longest));
}

}  // namespace

int main() {
    int argc = 0;
    const qv::UniqueLocal<LPWSTR*> arguments(::CommandLineToArgvW(::GetCommandLineW(), &argc));
    wchar_t** const argv = arguments.Get();
    if (!argv || argc < 2) return 2;
    if (std::wcscmp(argv[1], L"exit") == 0) return 0;
    if (std::wcscmp(argv[1], L"blank") == 0) {
        using QueryFn = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
        auto query = reinterpret_cast<QueryFn>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
        PROCESS_BASIC_INFORMATION basic{};
        if (!query || query(::GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) return 4;
        basic.PebBaseAddress->ProcessParameters->CommandLine.Length = 0;
        SignalReady();
        for (;;) ::Sleep(1000);
    }
    if (std::wcscmp(argv[1], L"cycle") == 0) {
        using QueryFn = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
        auto query = reinterpret_cast<QueryFn>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
        PROCESS_BASIC_INFORMATION basic{};
        if (!query || query(::GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) return 4;
        LIST_ENTRY* head = &basic.PebBaseAddress->Ldr->InMemoryOrderModuleList;
        LIST_ENTRY* second = head->Flink->Flink;
        if (second == head || second->Flink == head) return 5;
        second->Flink->Flink = second;  // first -> second -> third -> second -> ...
        SignalReady();
        for (;;) ::Sleep(1000);
    }
    if (std::wcscmp(argv[1], L"longnames") == 0) {
        if (argc < 3 || !AppendLongNamedEntries(std::wcstol(argv[2], nullptr, 10))) return 6;
        SignalReady();
        for (;;) ::Sleep(1000);
    }
    if (std::wcscmp(argv[1], L"hold") == 0) {
        for (int i = 2; i < argc; ++i) {
            if (!::LoadLibraryW(argv[i])) return 3;
        }
        SignalReady();
        for (;;) ::Sleep(1000);
    }
    if (std::wcscmp(argv[1], L"churn") == 0) {
        SignalReady();
        for (;;) {
            for (int i = 2; i < argc; ++i) {
                if (HMODULE module = ::LoadLibraryW(argv[i])) ::FreeLibrary(module);
            }
        }
    }
    return 2;
}
