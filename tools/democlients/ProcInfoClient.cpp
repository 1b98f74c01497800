// ProcInfoClient: a 64-bit process inspection client for the demonstration. It asks COM for the
// process information class out of process (COM starts Ondrix64 on demand) and lists the command
// line and the loaded modules of a running process, found by its executable name.
//   ProcInfoClient NAME.exe
#include "Ondrix64_h.h"
#include "winsupport/BStr.h"
#include "winsupport/ComApartment.h"
#include "common/TextHelpers.h"
#include "winsupport/UniqueHandle.h"

#include <windows.h>
#include <objbase.h>
#include <tlhelp32.h>
#include <wrl/client.h>

#include <cstdio>
#include <cwchar>
#include <string>

using Microsoft::WRL::ComPtr;

namespace democlients {
namespace {

// Writes UTF-8 to stdout and flushes at once, so lines keep their order when piped.
void Print(const std::wstring& text) {
    std::fputs(Qorvel::ToUtf8(text).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Prints the HRESULT as eight hex digits, such as 0x80070005, and returns exit code 1.
int Fail(const std::wstring& what, HRESULT hr) {
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    Print(L"ProcInfoClient: " + what + L" failed with HRESULT " + code);
    return 1;
}

// Returns the id of the first process whose executable name equals name, ignoring case, or 0 when
// none matches or the snapshot fails.
DWORD FindProcess(const std::wstring& name) {
    qv::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry)) {
        if (::CompareStringOrdinal(entry.szExeFile, -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) return entry.th32ProcessID;
    }
    return 0;
}

int Inspect(const std::wstring& name) {
    const DWORD pid = FindProcess(name);
    if (!pid) {
        Print(L"ProcInfoClient: no running process named " + name);
        return 1;
    }
    // The apartment is declared before the interface pointer, so the pointer is released before
    // COM is uninitialized when the function returns.
    qv::ComApartment apartment;
    if (FAILED(apartment.Result())) return Fail(L"CoInitializeEx", apartment.Result());
    ComPtr<IProcessInfo64> info;
    // The measured time includes the server's start when COM has to launch it.
    const DWORD started = ::GetTickCount();
    HRESULT hr = ::CoCreateInstance(__uuidof(ProcessInfo64), nullptr, CLSCTX_LOCAL_SERVER, __uuidof(IProcessInfo64),
                                    reinterpret_cast<void**>(info.GetAddressOf()));
    if (FAILED(hr)) return Fail(L"CoCreateInstance of ProcessInfo64", hr);
    long serverPid = 0;
    if (FAILED(hr = info->GetProcessInfoProcId(&serverPid))) return Fail(L"GetProcessInfoProcId", hr);
    Print(L"COM started the server: process " + std::to_wstring(serverPid) + L" (this client is process " +
          std::to_wstring(::GetCurrentProcessId()) + L"), activation took " + std::to_wstring(::GetTickCount() - started) +
          L" ms");

    qv::BStr commandLine;
    if (FAILED(hr = info->GetProcessCommandLine(static_cast<long>(pid), commandLine.Receive())))
        return Fail(L"GetProcessCommandLine", hr);
    Print(L"process " + std::to_wstring(pid) + L" (" + name + L"), command line: " + commandLine.Text());

    // Called before the module count and the module rows are asked for.
    if (FAILED(hr = info->ReadLoadedModules(static_cast<long>(pid)))) return Fail(L"ReadLoadedModules", hr);
    long count = 0;
    if (FAILED(hr = info->GetLoadedModulesCount(&count))) return Fail(L"GetLoadedModulesCount", hr);
    Print(L"loaded modules: " + std::to_wstring(count));
    Print(L"  Base address        Image size  Module");
    for (long i = 0; i < count; ++i) {
        qv::BStr module;
        __int64 base = 0;
        long size = 0;
        if (FAILED(hr = info->GetLoadedModulesData(i, module.Receive(), &base, &size))) return Fail(L"GetLoadedModulesData", hr);
        wchar_t line[64];
        // Prints the base as 16 hex digits after 0x and the size right-aligned in ten columns, to
        // line up with the header above.
        std::swprintf(line, 64, L"  0x%016llX  %10ld  ", static_cast<unsigned long long>(base), size);
        Print(line + module.Text());
    }
    return 0;
}

}  // namespace
}  // namespace democlients

// Exit code 2 means a wrong argument count; otherwise the code is Inspect's 0 or 1.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: ProcInfoClient NAME.exe\n", stderr);
        return 2;
    }
    return democlients::Inspect(argv[1]);
}
