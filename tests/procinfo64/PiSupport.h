// Shared pieces of the Ondrix64 tests: the child process, the dummy DLL copies, the registration.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "Ondrix64_h.h"
#include "winsupport/ComApartment.h"
#include "winsupport/UniqueHandle.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace qvtest {

// "<program> <arguments>", started and waited for until it says it is ready; ended when it goes. The
// program is pi_child.exe beside the running one unless a path to another build's is given.
ChildProcess StartPiChild(const std::wstring& arguments, const std::wstring& program = L"pi_child.exe");

struct ModuleInfo {
    std::wstring path;
    ULONGLONG base = 0;
    DWORD size = 0;
};

// The process's modules as PSAPI sees them, in its order.
std::vector<ModuleInfo> PsapiModules(HANDLE process);

// Copies pi_dummy.dll (the one beside the running program, or the one at `dummy`) into the folder under
// each name; returns the full paths.
std::vector<std::wstring> CopyDummyModules(const std::wstring& folder, const std::vector<std::wstring>& names,
                                           const std::wstring& dummy = {});

// The module records of an object after ReadLoadedModules, read back one by one: how many, how many
// bytes of names they hold, and how many carry the made-up long name of "pi_child longnames".
struct ModuleNameTotals {
    LONG count = 0;
    size_t nameBytes = 0;
    LONG longNames = 0;
    bool longNamesLast = true;  // no record with an ordinary name after a long one
    std::wstring firstName;
};
ModuleNameTotals TotalModuleNames(IProcessInfo64* object);

// The length of the made-up names, in bytes: the longest a loader entry's name can give.
constexpr size_t kLongNameBytes = 65534;

// The walk of a "pi_child longnames ENTRIES" target kept the real modules first, then every made-up
// entry when all their names fit under the cap, and otherwise as many as fit, stopping at the first
// that did not.
testing::AssertionResult WalkKeptNamesUpToTheCap(const ModuleNameTotals& totals, int entries, size_t cap);

std::wstring ToLower(std::wstring text);
std::string Narrow(const std::wstring& text);

// Ends every running Ondrix64.exe of this prefix (servers the tests had COM start).
void KillServers();
// Waits until no Ondrix64.exe runs; false on time-out.
bool WaitForNoServer(DWORD timeoutMs);
std::vector<DWORD> ServerProcessIds();

// Watches the server process while a test holds one of its objects and waits on its calls. A COM client
// waits for a reply without a limit, and a test stopped by ctest's time-out loses all it printed; so the
// watch ends the test itself, with the reason, when the server process ends while the watch is on (it
// never may: an object is held) or when the watched scope has not finished within `limitMs`, which lies
// far beyond any call's time under load. It prints the server's state: running or its exit code, its
// thread count and processor time.
class ServerWatch {
public:
    static constexpr DWORD kDefaultLimitMs = 300000;
    ServerWatch(DWORD serverPid, const char* what, DWORD limitMs = kDefaultLimitMs);
    ~ServerWatch();
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

private:
    static std::string Describe(HANDLE server, DWORD serverPid, const char* what, bool ended, DWORD waitedMs);
    static DWORD WINAPI Watch(void* self);

    DWORD serverPid_;
    std::string what_;
    DWORD limitMs_;
    qv::UniqueHandle server_;
    qv::UniqueHandle stop_;
    qv::UniqueHandle thread_;
};

// Runs the server's /RegServer (machine-wide; a bare name is the Ondrix64.exe beside the running program)
// and removes the registration again when it goes.
class RegistrationGuard {
public:
    explicit RegistrationGuard(const std::wstring& server = L"Ondrix64.exe");
    ~RegistrationGuard();
    RegistrationGuard(const RegistrationGuard&) = delete;
    RegistrationGuard& operator=(const RegistrationGuard&) = delete;
    DWORD ExitCode() const { return exitCode_; }

private:
    std::wstring server_;
    DWORD exitCode_ = 0xFFFFFFFF;
};

// Removes a key tree under HKLM\Software\Classes (machine classes root) or HKCU when it goes.
class KeyTreeGuard {
public:
    KeyTreeGuard(HKEY root, std::wstring path) : root_(root), path_(std::move(path)) {}
    ~KeyTreeGuard() { ::RegDeleteTreeW(root_, path_.c_str()); }
    KeyTreeGuard(const KeyTreeGuard&) = delete;
    KeyTreeGuard& operator=(const KeyTreeGuard&) = delete;

private:
    HKEY root_;
    std::wstring path_;
};

bool KeyExists(HKEY root, const std::wstring& path);
std::wstring ReadString(HKEY root, const std::wstring& path, const wchar_t* name);

extern const wchar_t kClsidKey[];   // CLSID\{...} of ProcessInfo64
extern const wchar_t kAppIdKey[];   // AppID\{...}

// What a method answers when it cannot open its target process: the open's own error, 5 (access denied)
// for a process id that names no process the server may read.
constexpr HRESULT kNotOpened = 5;

// A thread routine whose address the tests know: it says it runs, then waits to be stopped.
DWORD WINAPI KnownThreadStart(void* events);

// Starts a thread of this process at KnownThreadStart and checks that the object reports that address as
// its start; the thread is ended before this returns.
testing::AssertionResult ReportsKnownThreadStart(IProcessInfo64* object);

// The server's process id asked through IDispatch::Invoke of GetProcessInfoProcId (the dual interface's
// late-bound side, served from the type library); -1 when any step fails, which the test reports.
LONG ProcIdThroughDispatch(IProcessInfo64* object);

}  // namespace qvtest
