/*
 * Gathers the helpers the server's tests share: starting the child program with a ready handshake,
 * listing a process's modules through PSAPI, and copying the dummy DLL. It also reads an object's
 * module records back and judges them against a byte cap, and finds, awaits or ends running
 * servers. ServerWatch runs a thread that reads the watch's own fields and ends the whole test
 * program when the server dies or a scope runs past its limit; its destructor stops and joins that
 * thread. RegistrationGuard pairs /RegServer and added locale-neutral type-library entries in its
 * constructor with their removal and /UnregServer in its destructor.
 */
#include "PiSupport.h"

#include <psapi.h>
#include <oleauto.h>
#include <wrl/client.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <cstdio>
#include <cwctype>
#include <memory>

#include "winsupport/BStr.h"
#include "winsupport/RegKey.h"
#include "support/ProcessRunner.h"
#include "support/TimeScale.h"

namespace qvtest {

// Key paths relative to a classes root, shared with the tests through the header's extern
// declarations.
const wchar_t kClsidKey[] = L"CLSID\\{8443292F-BFCE-4C79-8192-922DBA7B2866}";
const wchar_t kAppIdKey[] = L"AppID\\{DE9B28DF-8120-46B0-93FC-4F2EBCE7A29D}";

// The child's readiness is awaited through an event named from this prefix for up to 30 s; the end
// options ask for exit code 0 and a 10 s wait.
ChildProcess StartPiChild(const std::wstring& arguments, const std::wstring& program) {
    ChildOptions options;
    options.readyEventPrefix = L"Local\\qv_pi_child_ready_";
    options.readyTimeoutMs = 30000;
    options.endExitCode = 0;
    options.endWaitMs = 10000;
    return ChildProcess(program, arguments, options);
}

std::vector<ModuleInfo> PsapiModules(HANDLE process) {
    std::vector<ModuleInfo> result;
    // Room for 1024 handles; `needed` reports the bytes the full list would take, even when that
    // is more than the buffer holds.
    std::vector<HMODULE> modules(1024);
    DWORD needed = 0;
    if (!::EnumProcessModulesEx(process, modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed,
                                LIST_MODULES_ALL))
        return result;
    // Keeps only the handles actually written: with 40 modules in a 64-bit process `needed` is
    // 320, giving 40 entries, and a list of more than 1024 is cut to the first 1024.
    modules.resize(std::min<size_t>(modules.size(), needed / sizeof(HMODULE)));
    for (HMODULE module : modules) {
        ModuleInfo info;
        wchar_t path[MAX_PATH * 2];
        // The length excludes the terminator and is 0 on failure, so an unreadable module gets an
        // empty path. Base and size stay 0 when its information cannot be read, and the record is
        // kept either way so the order matches PSAPI's.
        const DWORD length = ::GetModuleFileNameExW(process, module, path, MAX_PATH * 2);
        info.path.assign(path, length);
        MODULEINFO data{};
        if (::GetModuleInformation(process, module, &data, sizeof data)) {
            info.base = reinterpret_cast<ULONGLONG>(data.lpBaseOfDll);
            info.size = data.SizeOfImage;
        }
        result.push_back(info);
    }
    return result;
}

std::vector<std::wstring> CopyDummyModules(const std::wstring& folder, const std::vector<std::wstring>& names,
                                           const std::wstring& dummy) {
    std::vector<std::wstring> paths;
    // An empty `dummy` means pi_dummy.dll beside the running program.
    const std::wstring source = dummy.empty() ? ProgramFolder() + L"pi_dummy.dll" : dummy;
    for (const auto& name : names) {
        const std::wstring target = folder + L"\\" + name;
        // Existing targets are overwritten; a failed copy is left out, so the result can be
        // shorter than `names` and then no longer lines up with it index by index.
        if (::CopyFileW(source.c_str(), target.c_str(), FALSE)) paths.push_back(target);
    }
    return paths;
}

ModuleNameTotals TotalModuleNames(IProcessInfo64* object) {
    ModuleNameTotals totals;
    // Without a count nothing else is read.
    if (object->GetLoadedModulesCount(&totals.count) != S_OK) return totals;
    for (LONG i = 0; i < totals.count; ++i) {
        qv::BStr name;
        LONGLONG base = 0;
        LONG size = 0;
        // A record that cannot be read is skipped: it adds no bytes, takes no part in the order
        // check, and when it is record 0 the first name stays empty.
        if (object->GetLoadedModulesData(i, name.Receive(), &base, &size) != S_OK) continue;
        // The BSTR's length in bytes without its terminator; a made-up name is exactly
        // kLongNameBytes long, so that size alone marks it.
        const size_t bytes = ::SysStringByteLen(name.Get());
        if (i == 0) totals.firstName = name.Text();
        totals.nameBytes += bytes;
        // Once a long name has been seen, any later ordinary name clears longNamesLast for good;
        // ordinary names before the first long one do not count.
        if (bytes == kLongNameBytes) ++totals.longNames;
        else if (totals.longNames > 0) totals.longNamesLast = false;
    }
    return totals;
}

// Checks in order: the first record is the child program, no ordinary record follows a made-up
// one, at least one ordinary record was kept, the kept bytes stay within the cap, and the number
// of made-up entries kept is what the cap allows.
testing::AssertionResult WalkKeptNamesUpToTheCap(const ModuleNameTotals& totals, int entries, size_t cap) {
    if (ToLower(totals.firstName).find(L"pi_child.exe") == std::wstring::npos)
        return testing::AssertionFailure() << "the first record is not the program: " << Narrow(totals.firstName);
    if (!totals.longNamesLast) return testing::AssertionFailure() << "a real module after a made-up one";
    if (totals.count <= totals.longNames) return testing::AssertionFailure() << "no real module kept";
    if (totals.nameBytes > cap) return testing::AssertionFailure() << totals.nameBytes << " name bytes kept";
    const size_t realBytes = totals.nameBytes - static_cast<size_t>(totals.longNames) * kLongNameBytes;
    const bool allFit = realBytes + static_cast<size_t>(entries) * kLongNameBytes <= cap;
    if (allFit && totals.longNames != entries)
        return testing::AssertionFailure() << totals.longNames << " of " << entries << " made-up entries kept";
    // Take cap 200000, 3000 bytes of real names and 5 entries: all would need 330670 bytes, so not
    // all fit. Keeping 3 gives 199602 bytes, and a fourth would pass the cap, so the check passes;
    // keeping 2 gives 134068 bytes with room left for one more, so it fails.
    if (!allFit && (totals.longNames >= entries || totals.nameBytes + kLongNameBytes <= cap))
        return testing::AssertionFailure() << totals.longNames << " made-up entries and " << totals.nameBytes
                                           << " name bytes kept: not stopped at the cap";
    return testing::AssertionSuccess();
}

std::wstring ToLower(std::wstring text) {
    // Lowers each UTF-16 unit on its own through towlower, under the current C locale.
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::string Narrow(const std::wstring& text) {
    // The first call asks for the size including the terminator, so the string holds length - 1
    // characters; when the call fails the result is empty.
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length > 0 ? length - 1 : 0), '\0');
    if (length > 0) ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), length, nullptr, nullptr);
    return out;
}

// Servers are found by executable file name alone, matched without regard to case, whatever folder
// they run from.
std::vector<DWORD> ServerProcessIds() {
    std::vector<DWORD> ids;
    qv::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, L"Ondrix64.exe") == 0) ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

void KillServers() {
    // A killed server's class object stays registered in Wine and poisons later activations:
    // give a server in its closing pause the time to end by itself first.
    if (WaitForNoServer(Scaled(8000))) return;
    // Each id comes from a snapshot and may have ended by now; one that cannot be opened is passed
    // over.
    for (DWORD id : ServerProcessIds()) {
        qv::UniqueHandle process(
            ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
        if (!process) continue;
        // The id may already belong to another program (ids are reused at once): check the image again.
        wchar_t image[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        if (!::QueryFullProcessImageNameW(process.Get(), 0, image, &length)) continue;
        const wchar_t* name = std::wcsrchr(image, L'\\');
        // Compares only the file name after the last backslash, or the whole image when there is
        // none. A match is terminated with exit code 1 and awaited for up to 5 s before the next
        // id.
        if (_wcsicmp(name ? name + 1 : image, L"Ondrix64.exe") != 0) continue;
        ::TerminateProcess(process.Get(), 1);
        ::WaitForSingleObject(process.Get(), 5000);
    }
}

bool WaitForNoServer(DWORD timeoutMs) {
    // The deadline is fixed once, and the list is checked before each 50 ms sleep. So the answer
    // is true at once when no server runs, even with a time-out of 0, and false comes from the
    // first check after the deadline that still finds a server.
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    while (!ServerProcessIds().empty()) {
        if (::GetTickCount64() > end) return false;
        ::Sleep(50);
    }
    return true;
}

// The watch thread gets `this` and reads its fields, so the object must stay in place while the
// thread runs, which the deleted copy operations support. The thread is started only after the
// process handle and the manual-reset stop event both exist.
ServerWatch::ServerWatch(DWORD serverPid, const char* what, DWORD limitMs)
    : serverPid_(serverPid), what_(what), limitMs_(limitMs),
      server_(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverPid)),
      stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // Without a handle there is nothing to watch: the test's own checks then fail on the server.
    if (server_ && stop_) thread_.Reset(::CreateThread(nullptr, 0, &ServerWatch::Watch, this, 0, nullptr));
}

ServerWatch::~ServerWatch() {
    // Setting the stop event makes the thread return quietly; joining it here, before the members
    // go, keeps the thread from using handles that are being closed.
    if (thread_) {
        ::SetEvent(stop_.Get());
        ::WaitForSingleObject(thread_.Get(), INFINITE);
    }
}

DWORD WINAPI ServerWatch::Watch(void* parameter) {
    auto* self = static_cast<ServerWatch*>(parameter);
    const HANDLE waits[] = {self->stop_.Get(), self->server_.Get()};
    const ULONGLONG start = ::GetTickCount64();
    // Index 0 is the stop event and index 1 the server; when both are signalled the lower index is
    // returned, so a stopped watch stays quiet. Any other result, the time-out included, is
    // reported as not finished in time.
    const DWORD result = ::WaitForMultipleObjects(2, waits, FALSE, self->limitMs_);
    if (result == WAIT_OBJECT_0) return 0;
    const std::string report = Describe(self->server_.Get(), self->serverPid_, self->what_.c_str(),
                                        result == WAIT_OBJECT_0 + 1, static_cast<DWORD>(::GetTickCount64() - start));
    ADD_FAILURE() << report;
    // Also printed to stderr, with both streams flushed, because the process is terminated next
    // and no stdio clean-up runs then, so buffered text would be lost.
    std::fprintf(stderr, "%s\n", report.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    // The test's thread may wait for the server forever: end the test program here, failed.
    ::TerminateProcess(::GetCurrentProcess(), 3);
    return 0;
}

// Builds one line: what was watched, whether the server ended or the wait ran out (in whole
// seconds, so 300000 ms shows as 300 s), its exit code or that it still runs, its processor time
// and its thread count.
std::string ServerWatch::Describe(HANDLE server, DWORD serverPid, const char* what, bool ended, DWORD waitedMs) {
    std::string report = "server watch: ";
    report += what;
    report += ended ? ": the Ondrix64 server (pid " + std::to_string(serverPid) + ") ended while an object was held"
                    : ": not finished within " + std::to_string(waitedMs / 1000) + " s";
    DWORD code = 0;
    if (::GetExitCodeProcess(server, &code)) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
        // GetExitCodeProcess answers STILL_ACTIVE for a process that still runs, so that value is
        // reported as running rather than as a code.
        report += code == STILL_ACTIVE ? "; the server still runs" : std::string("; exit code ") + text;
    }
    FILETIME created, exited, kernel, user;
    if (::GetProcessTimes(server, &created, &exited, &kernel, &user)) {
        auto ms = [](const FILETIME& time) {
            // FILETIME counts 100 ns units, so dividing by 10000 gives milliseconds; kernel and
            // user time are summed.
            return ((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 10000;
        };
        report += "; processor time " + std::to_string(ms(kernel) + ms(user)) + " ms";
    }
    size_t threads = 0;
    qv::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    // The snapshot holds every thread in the system; only those owned by the server's pid are
    // counted, and a failed snapshot leaves the count at 0.
    for (BOOL more = snapshot && ::Thread32First(snapshot.Get(), &entry); more; more = ::Thread32Next(snapshot.Get(), &entry))
        threads += entry.th32OwnerProcessID == serverPid;
    report += "; " + std::to_string(threads) + " threads";
    return report;
}

namespace {

// The type library's version key under HKEY_LOCAL_MACHINE; its locale subkeys are 409 for the
// registered entry and 0 for the one added here.
const wchar_t kTypeLibVersionKey[] = L"Software\\Classes\\TypeLib\\{8195A3CB-8892-4914-A680-FEBD2C1A2EC2}\\1.0";

// The type library's keys live in the machine's native view; a 32-bit test process names that view.
constexpr REGSAM kNativeView = KEY_WOW64_64KEY;

// Four-byte pointers mean a 32-bit build of the tests.
bool ThisIsA32BitProcess() { return sizeof(void*) == 4; }

}  // namespace

RegistrationGuard::RegistrationGuard(const std::wstring& server) : server_(server) {
    const auto result = qvtest::RunProgram(server_, L"/RegServer");
    // When the program cannot be started the exit code stays 0xFFFFFFFF; the type-library step
    // below runs either way.
    if (result.started) exitCode_ = result.exitCode;
    // Wine's type-library marshaler looks only under locale 0, while the library (locale 0x0409) is
    // registered under 409 as on Windows: give Wine the entry it looks for, for the tests' run only. A
    // 32-bit client's marshaler asks for the win32 platform, which the 64-bit server's registration
    // does not write (the package does): a 32-bit test adds that one too.
    const std::wstring version = kTypeLibVersionKey;
    qv::RegKey registered;
    wchar_t path[1024] = {};
    DWORD size = sizeof path;
    // Nothing is added when there is no readable default value under 409\win64, including one too
    // long for the 1024-character buffer.
    if (registered.Open(HKEY_LOCAL_MACHINE, (version + L"\\409\\win64").c_str(), KEY_READ | kNativeView) != ERROR_SUCCESS ||
        ::RegQueryValueExW(registered.Get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size) != ERROR_SUCCESS)
        return;
    // wcsnlen bounds the text to the buffer in case the stored value had no terminator.
    const std::wstring text(path, wcsnlen(path, sizeof path / sizeof path[0]));
    std::vector<const wchar_t*> platforms = {L"win64"};
    if (ThisIsA32BitProcess()) platforms.push_back(L"win32");
    for (const wchar_t* platform : platforms) {
        qv::RegKey neutral;
        // A key that cannot be created is skipped; each one created gets the same path as its
        // default value, with the terminator counted in the written size.
        if (neutral.Create(HKEY_LOCAL_MACHINE, (version + L"\\0\\" + platform).c_str(), KEY_WRITE | kNativeView) != ERROR_SUCCESS)
            continue;
        ::RegSetValueExW(neutral.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
}

RegistrationGuard::~RegistrationGuard() {
    // Servers end by themselves a second after their last client; a killed one would stay in Wine's
    // class registry, so killing is the last resort.
    if (!WaitForNoServer(Scaled(8000))) KillServers();
    qv::RegKey version;
    // Removes only the locale 0 subtree the constructor added, before /UnregServer takes away the
    // server's own entries.
    if (version.Open(HKEY_LOCAL_MACHINE, kTypeLibVersionKey, KEY_ALL_ACCESS | kNativeView) == ERROR_SUCCESS)
        ::RegDeleteTreeW(version.Get(), L"0");
    qvtest::RunProgram(server_, L"/UnregServer");
}

bool KeyExists(HKEY root, const std::wstring& path) {
    qv::RegKey key;
    // True when the key opens for reading; the key is closed again when `key` goes.
    return key.Open(root, path.c_str(), KEY_READ) == ERROR_SUCCESS;
}

std::wstring ReadString(HKEY root, const std::wstring& path, const wchar_t* name) {
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    if (::RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return L"<none>";
    return buffer;
}

namespace {
// The two event handles a KnownThreadStart thread reads; they are passed on the heap so they can
// outlive the checking function when the thread does not end.
struct KnownThreadEvents {
    HANDLE started;
    HANDLE stop;
};
}  // namespace

DWORD WINAPI KnownThreadStart(void* events) {
    const auto* e = static_cast<const KnownThreadEvents*>(events);
    ::SetEvent(e->started);
    ::WaitForSingleObject(e->stop, INFINITE);
    return 0;
}

testing::AssertionResult ReportsKnownThreadStart(IProcessInfo64* object) {
    qv::UniqueHandle started(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    qv::UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!started || !stop) return testing::AssertionFailure() << "no event could be made";
    auto events = std::make_unique<KnownThreadEvents>(KnownThreadEvents{started.Get(), stop.Get()});
    DWORD tid = 0;
    qv::UniqueHandle thread(::CreateThread(nullptr, 0, &KnownThreadStart, events.get(), 0, &tid));
    if (!thread) return testing::AssertionFailure() << "no thread could be started";
    // Wine records a thread's start address when the thread first runs, not when it is made: until then it
    // answers 0. On a busy machine the question could come first.
    const bool running = ::WaitForSingleObject(started.Get(), Scaled(10000)) == WAIT_OBJECT_0;
    LONGLONG start = -1;
    // The object is asked only once the thread runs; otherwise hr is E_FAIL, start stays -1, and
    // the failure is reported after the thread has been stopped.
    const HRESULT hr = running ? object->GetThreadWin32StartAddr(static_cast<LONG>(tid), &start) : E_FAIL;
    ::SetEvent(stop.Get());
    // The stop event is set before this wait whatever the answer was, so the thread can end on
    // every path that reaches it.
    if (::WaitForSingleObject(thread.Get(), Scaled(10000)) != WAIT_OBJECT_0) {
        // The thread still reads the events: they are left to it rather than freed or closed under it.
        events.release();
        started.Release();
        stop.Release();
        return testing::AssertionFailure() << "the thread did not end";
    }
    // Checked only after the thread has been joined, so this failure path leaves no thread behind
    // either.
    if (!running) return testing::AssertionFailure() << "the thread did not start";
    // The routine's address as this process sees it, which is where the thread was started.
    const auto expected = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(&KnownThreadStart));
    if (hr != S_OK || start != expected)
        return testing::AssertionFailure() << "answer 0x" << std::hex << hr << ", start 0x" << start << " where 0x" << expected
                                           << " was due";
    return testing::AssertionSuccess();
}

// Goes the late-bound way: asks for IDispatch, looks up the method's DISPID by name, then invokes
// it with one by-reference VT_I4 argument that the method fills in. A null object or any failed
// step gives -1.
LONG ProcIdThroughDispatch(IProcessInfo64* object) {
    Microsoft::WRL::ComPtr<IDispatch> dispatch;
    if (!object || FAILED(object->QueryInterface(IID_PPV_ARGS(&dispatch)))) return -1;
    wchar_t methodName[] = L"GetProcessInfoProcId";
    LPOLESTR names[] = {methodName};
    DISPID id = 0;
    if (dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id) != S_OK) return -1;
    LONG viaDispatch = 0;
    VARIANT argument;
    ::VariantInit(&argument);
    argument.vt = VT_I4 | VT_BYREF;
    argument.plVal = &viaDispatch;
    // One positional argument and no named ones; the variant points at viaDispatch, which the call
    // writes through.
    DISPPARAMS params{&argument, nullptr, 1, 0};
    VARIANT result;
    ::VariantInit(&result);
    const HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    ::VariantClear(&result);
    return hr == S_OK ? viaDispatch : -1;
}

}  // namespace qvtest
