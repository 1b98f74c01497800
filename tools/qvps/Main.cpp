// qvps: command-line host of QVPSAPI. It reaches the library only through its public exports,
// loaded from the DLL beside it as the suite's programs load it.
#include "common/UniqueHandle.h"

#include <windows.h>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

using PrefetchDateFn = DWORD(WINAPI*)(FILETIME*);

std::wstring LibraryPath() {
    wchar_t path[MAX_PATH] = {};
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring full(path, n);
    size_t slash = full.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : full.substr(0, slash + 1)) + L"QVPSAPI.dll";
}

// A FILETIME that carries a local wall-clock reading, shown as it stands.
std::wstring ReadingText(const FILETIME& ft) {
    SYSTEMTIME st{};
    if ((ft.dwLowDateTime == 0 && ft.dwHighDateTime == 0) || !::FileTimeToSystemTime(&ft, &st)) return L"(none)";
    wchar_t text[64];
    std::swprintf(text, 64, L"%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    return text;
}

int Usage() {
    std::fwprintf(stderr, L"usage: qvps system\n");
    return 2;
}

int System(HMODULE library) {
    auto prefetchDate = reinterpret_cast<PrefetchDateFn>(reinterpret_cast<void*>(::GetProcAddress(library, "QVPSGetPrefetchDate")));
    if (!prefetchDate) {
        std::fwprintf(stderr, L"qvps: QVPSAPI.dll has no QVPSGetPrefetchDate export\n");
        return 1;
    }
    FILETIME date{};
    DWORD rc = prefetchDate(&date);
    if (rc != ERROR_SUCCESS) {
        std::fwprintf(stderr, L"qvps: QVPSGetPrefetchDate failed with Win32 error %lu\n", static_cast<unsigned long>(rc));
        return 1;
    }
    std::wprintf(L"Prefetch date: %ls\n", ReadingText(date).c_str());
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return Usage();
    std::wstring command = argv[1];
    qv::UniqueModule library(::LoadLibraryW(LibraryPath().c_str()));
    if (!library) {
        std::fwprintf(stderr, L"qvps: cannot load QVPSAPI.dll (Win32 error %lu)\n", ::GetLastError());
        return 1;
    }
    if (command == L"system") return System(library.Get());
    std::fwprintf(stderr, L"qvps: unknown command '%ls'\n", command.c_str());
    return Usage();
}
