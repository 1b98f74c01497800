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

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

void SignalReady() {
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\qv_pi_child_ready_%lu", static_cast<unsigned long>(::GetCurrentProcessId()));
    if (HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name)) {
        ::SetEvent(event);
        ::CloseHandle(event);
    }
}

// The loader list's head in this process's native PEB, or null.
LIST_ENTRY* LoaderListHead() {
    using QueryFn = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic{};
    if (!query || query(::GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0)
        return nullptr;
    return &basic.PebBaseAddress->Ldr->InMemoryOrderModuleList;
}

// Links N entries laid out as the reader expects (224 bytes from 16 before the links: DllBase at 0x30,
// SizeOfImage at 0x40, the name's Length at 0x48 and Buffer at 0x50) after the last real one. They all
// share one name buffer, so the child stays small while the names add up to N * 64 KB.
bool AppendLongNamedEntries(int count) {
    LIST_ENTRY* head = LoaderListHead();
    if (!head || count <= 0) return false;
    static std::vector<wchar_t> name(32767, L'n');
    static std::vector<BYTE> entries;
    constexpr size_t kEntrySize = 0xE0;
    entries.assign(kEntrySize * static_cast<size_t>(count), 0);
    LIST_ENTRY* previous = head->Blink;
    for (int i = 0; i < count; ++i) {
        BYTE* entry = entries.data() + kEntrySize * static_cast<size_t>(i);
        const ULONGLONG base = 0x7F0000000000ULL + 0x10000ULL * static_cast<ULONGLONG>(i);
        const DWORD size = 0x10000;
        const USHORT length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
        const wchar_t* buffer = name.data();
        std::memcpy(entry + 0x30, &base, sizeof base);
        std::memcpy(entry + 0x40, &size, sizeof size);
        std::memcpy(entry + 0x48, &length, sizeof length);
        std::memcpy(entry + 0x4A, &length, sizeof length);
        std::memcpy(entry + 0x50, &buffer, sizeof buffer);
        auto* links = reinterpret_cast<LIST_ENTRY*>(entry + 16);
        links->Blink = previous;
        previous->Flink = links;
        previous = links;
    }
    previous->Flink = head;
    head->Blink = previous;
    return true;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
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
