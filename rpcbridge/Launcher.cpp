/*
 * Wraps each Windows call the launcher makes in virtual CLaunchPlatform methods and builds the
 * bind-or-start sequence on top of them. BindOrLaunch parses the string binding and asks whether a
 * server listens. When the answer is kStartOnStatus, it starts the program found beside the
 * calling executable, optionally under a duplicated token relabelled to low integrity. It then
 * polls until the server listens or the time budget runs out. Every token, SID, process handle and
 * binding made on the way is owned by a UniqueResource whose release calls back into the same
 * platform object, so a test platform sees each free.
 */
#include "Launcher.h"

#include <sddl.h>

#include <vector>

#include "winsupport/UniqueResource.h"

namespace qvrpc {

RPC_STATUS CLaunchPlatform::BindingFromString(const wchar_t* stringBinding, RPC_BINDING_HANDLE* binding) {
    return ::RpcBindingFromStringBindingW(reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(stringBinding)), binding);
}
RPC_STATUS CLaunchPlatform::IsServerListening(RPC_BINDING_HANDLE binding) { return ::RpcMgmtIsServerListening(binding); }
void CLaunchPlatform::FreeBinding(RPC_BINDING_HANDLE* binding) { ::RpcBindingFree(binding); }
// GetModuleFileNameW returns 0 on failure, giving an empty path, and the length is capped at the
// buffer size in case of truncation.
std::wstring CLaunchPlatform::OwnExecutablePath() {
    wchar_t path[MAX_PATH] = {};
    DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length < MAX_PATH ? length : MAX_PATH);
}
void CLaunchPlatform::Pause(DWORD milliseconds) { ::Sleep(milliseconds); }
ULONGLONG CLaunchPlatform::Now() { return ::GetTickCount64(); }
BOOL CLaunchPlatform::OpenOwnToken(DWORD access, HANDLE* token) {
    return ::OpenProcessToken(::GetCurrentProcess(), access, token);
}
BOOL CLaunchPlatform::DuplicateToken(HANDLE token, DWORD access, SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type,
                                    HANDLE* duplicate) {
    return ::DuplicateTokenEx(token, access, nullptr, level, type, duplicate);
}
BOOL CLaunchPlatform::StringToSid(const wchar_t* text, PSID* sid) { return ::ConvertStringSidToSidW(text, sid); }
void CLaunchPlatform::FreeSid(PSID sid) { ::LocalFree(sid); }
BOOL CLaunchPlatform::SetTokenLabel(HANDLE token, TOKEN_MANDATORY_LABEL* label, DWORD length) {
    return ::SetTokenInformation(token, TokenIntegrityLevel, label, length);
}
BOOL CLaunchPlatform::CreateProcessAsUser(HANDLE token, const wchar_t* application, wchar_t* commandLine,
                                         STARTUPINFOW* startup, PROCESS_INFORMATION* process) {
    return ::CreateProcessAsUserW(token, application, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  startup, process);
}
BOOL CLaunchPlatform::CreateProcess(const wchar_t* application, wchar_t* commandLine, STARTUPINFOW* startup,
                                   PROCESS_INFORMATION* process) {
    return ::CreateProcessW(application, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, startup, process);
}
void CLaunchPlatform::WaitForInputIdle(HANDLE process, DWORD milliseconds) { ::WaitForInputIdle(process, milliseconds); }
void CLaunchPlatform::CloseHandle(HANDLE handle) { ::CloseHandle(handle); }

CLaunchPlatform& SystemLaunchPlatform() {
    static CLaunchPlatform platform;
    return platform;
}

namespace {

// Owners whose release goes through the platform, on every path, so that tests see each one.
template <typename T, void (*CloseThrough)(CLaunchPlatform&, T)>
struct PlatformTraits {
    CLaunchPlatform* platform;
    using Type = T;
    // Null is the empty value for handles, SIDs and bindings alike.
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr; }
    void Close(Type value) const noexcept { CloseThrough(*platform, value); }
};

void CloseThroughPlatform(CLaunchPlatform& platform, HANDLE handle) { platform.CloseHandle(handle); }
void FreeSidThroughPlatform(CLaunchPlatform& platform, PSID sid) { platform.FreeSid(sid); }
// FreeBinding wants the handle's address, so the by-value copy is passed; whatever it writes back
// goes nowhere.
void FreeBindingThroughPlatform(CLaunchPlatform& platform, RPC_BINDING_HANDLE binding) {
    platform.FreeBinding(&binding);
}

using PlatformHandleTraits = PlatformTraits<HANDLE, &CloseThroughPlatform>;
using PlatformSidTraits = PlatformTraits<PSID, &FreeSidThroughPlatform>;
using PlatformBindingTraits = PlatformTraits<RPC_BINDING_HANDLE, &FreeBindingThroughPlatform>;
using PlatformHandle = qv::UniqueResource<PlatformHandleTraits>;
using PlatformSid = qv::UniqueResource<PlatformSidTraits>;
using PlatformBinding = qv::UniqueResource<PlatformBindingTraits>;

bool StartLowIntegrity(CLaunchPlatform& platform, const std::wstring& application, std::wstring& commandLine,
                       STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
    // The owners are destroyed in reverse order of declaration, so the SID and both tokens are
    // released on every early return and again after the process has been created.
    PlatformHandle own(PlatformHandleTraits{&platform}), duplicate(PlatformHandleTraits{&platform});
    PlatformSid sid(PlatformSidTraits{&platform});
    if (!platform.OpenOwnToken(MAXIMUM_ALLOWED, own.Receive())) return false;
    // CreateProcessAsUser takes only a primary token, and relabelling a duplicate leaves the
    // process's own token unchanged.
    if (!platform.DuplicateToken(own.Get(), MAXIMUM_ALLOWED, SecurityImpersonation, TokenPrimary,
                                 duplicate.Receive()))
        return false;
    if (!platform.StringToSid(kLowIntegritySid, sid.Receive())) return false;
    TOKEN_MANDATORY_LABEL label{};
    label.Label.Sid = sid.Get();
    label.Label.Attributes = SE_GROUP_INTEGRITY;
    // The SID lies outside the structure, but the length passed covers both: on a 64-bit build a
    // SID of n bytes gives 16 + n.
    DWORD length = static_cast<DWORD>(sizeof(label)) + ::GetLengthSid(sid.Get());
    if (!platform.SetTokenLabel(duplicate.Get(), &label, length)) return false;
    return platform.CreateProcessAsUser(duplicate.Get(), application.c_str(), commandLine.data(), &startup,
                                        &process) != FALSE;
}

}  // namespace

// For C:\app\client.exe, server.exe and arguments -x, application becomes C:\app\server.exe and
// commandLine becomes "C:\app\server.exe" -x. Without a backslash the bare program name is used,
// and a null program leaves only the folder.
void ComposeLaunch(const std::wstring& ownExecutable, const wchar_t* program, const wchar_t* arguments,
                   std::wstring& application, std::wstring& commandLine) {
    size_t slash = ownExecutable.find_last_of(L'\\');
    application = slash == std::wstring::npos ? std::wstring() : ownExecutable.substr(0, slash + 1);
    application += program ? program : L"";
    commandLine = L"\"" + application + L"\"";
    if (arguments) {
        commandLine += L' ';
        commandLine += arguments;
    }
}

bool StartServerProgram(CLaunchPlatform& platform, const std::wstring& application, std::wstring& commandLine,
                        bool lowIntegrity) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // STARTF_USESHOWWINDOW makes the child honour wShowWindow, so its first window opens
    // minimised.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_MINIMIZE;
    PROCESS_INFORMATION process{};
    bool started = lowIntegrity ? StartLowIntegrity(platform, application, commandLine, startup, process)
                                : platform.CreateProcess(application.c_str(), commandLine.data(), &startup, &process);
    if (!started) return false;
    // The handles are adopted only after a successful start and close on return; the wait below
    // still uses hProcess while it is open.
    PlatformHandle processHandle(process.hProcess, PlatformHandleTraits{&platform});
    PlatformHandle threadHandle(process.hThread, PlatformHandleTraits{&platform});
    platform.WaitForInputIdle(process.hProcess, kInputIdleWaitMs);
    return true;
}

bool IsStillStarting(RPC_STATUS status) {
    return status == RPC_S_NOT_LISTENING || status == RPC_S_SERVER_UNAVAILABLE || status == RPC_S_SERVER_TOO_BUSY;
}

RPC_BINDING_HANDLE BindOrLaunch(CLaunchPlatform& platform, const wchar_t* stringBinding, const wchar_t* program,
                                const wchar_t* arguments, DWORD flags) {
    try {
        PlatformBinding binding(PlatformBindingTraits{&platform});
        // A null string binding or a failed parse yields null.
        if (!stringBinding || platform.BindingFromString(stringBinding, binding.Receive()) != RPC_S_OK) return nullptr;
        // Anything but "not listening" is left to the first call: a binding that answered with
        // another error is returned as it is.
        if (platform.IsServerListening(binding.Get()) != kStartOnStatus) return binding.Release();
        // Without a program nothing is launched, and the owned binding is freed on return.
        if (!program) return nullptr;

        std::wstring application, commandLine;
        ComposeLaunch(platform.OwnExecutablePath(), program, arguments, application, commandLine);
        // begin is taken before the start, so WaitForInputIdle counts against the budget: a
        // started server gets 1000 + 11 × 10 = 1110 ms, a failed start 11 × 10 = 110 ms.
        ULONGLONG begin = platform.Now();
        bool started = StartServerProgram(platform, application, commandLine, (flags & 0x1) != 0);
        // Without a process there is nothing to wait for beyond the polls themselves.
        ULONGLONG budget = started ? kStartBudgetMs : (kMaxRechecks + 1) * kPollPauseMs;

        RPC_STATUS status = platform.IsServerListening(binding.Get());
        // Each round pauses 10 ms and asks again. Giving up needs more than kMaxRechecks pauses
        // and the budget spent, so after an immediate idle wait polling continues well past 11
        // pauses until about 1110 ms. Any status that ends the loop, RPC_S_OK included, hands the
        // binding to the caller.
        for (int pauses = 0; status == kStartOnStatus || (started && IsStillStarting(status));) {
            platform.Pause(kPollPauseMs);
            // On timeout the owned binding is freed and null returned.
            if (++pauses > kMaxRechecks && platform.Now() - begin >= budget) return nullptr;
            status = platform.IsServerListening(binding.Get());
        }
        return binding.Release();
    } catch (...) {
        return nullptr;  // out of memory while composing the command line
    }
}

}  // namespace qvrpc
