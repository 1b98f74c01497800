// Client side: binds to an endpoint and, when nothing listens there, starts the server program.
#pragma once

#include <windows.h>
#include <rpc.h>

#include <string>

namespace qvrpc {

constexpr RPC_STATUS kStartOnStatus = RPC_S_NOT_LISTENING;  // 1715
constexpr DWORD kInputIdleWaitMs = 1000;
constexpr DWORD kPollPauseMs = 10;
constexpr int kMaxRechecks = 10;
// Time a started server gets to listen: the wait for its input idleness plus the polls. A console
// server never becomes "idle" (the wait ends at once), so what that wait did not use is polled away.
constexpr DWORD kStartBudgetMs = kInputIdleWaitMs + (kMaxRechecks + 1) * kPollPauseMs;
constexpr wchar_t kLowIntegritySid[] = L"S-1-16-4096";

// The platform calls of the launcher and of the connections' bindings, in one place so that tests
// can watch and fail each step.
class CLaunchPlatform {
public:
    virtual ~CLaunchPlatform() = default;
    virtual RPC_STATUS BindingFromString(const wchar_t* stringBinding, RPC_BINDING_HANDLE* binding);
    virtual RPC_STATUS IsServerListening(RPC_BINDING_HANDLE binding);
    virtual void FreeBinding(RPC_BINDING_HANDLE* binding);
    virtual std::wstring OwnExecutablePath();
    virtual void Pause(DWORD milliseconds);
    virtual ULONGLONG Now();  // milliseconds, monotonic
    virtual BOOL OpenOwnToken(DWORD access, HANDLE* token);
    virtual BOOL DuplicateToken(HANDLE token, DWORD access, SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type,
                                HANDLE* duplicate);
    virtual BOOL StringToSid(const wchar_t* text, PSID* sid);  // freed with FreeSid below
    virtual void FreeSid(PSID sid);
    virtual BOOL SetTokenLabel(HANDLE token, TOKEN_MANDATORY_LABEL* label, DWORD length);
    virtual BOOL CreateProcessAsUser(HANDLE token, const wchar_t* application, wchar_t* commandLine,
                                     STARTUPINFOW* startup, PROCESS_INFORMATION* process);
    virtual BOOL CreateProcess(const wchar_t* application, wchar_t* commandLine, STARTUPINFOW* startup,
                               PROCESS_INFORMATION* process);
    virtual void WaitForInputIdle(HANDLE process, DWORD milliseconds);
    virtual void CloseHandle(HANDLE handle);
};

// The platform itself.
CLaunchPlatform& SystemLaunchPlatform();

// Application name and command line of the server program: the folder of the calling program's
// executable (up to and including its last backslash) followed by the program's file name; the
// command line is that name in double quotes, then one space and the arguments when there are any.
void ComposeLaunch(const std::wstring& ownExecutable, const wchar_t* program, const wchar_t* arguments,
                   std::wstring& application, std::wstring& commandLine);

// Starts the program (at low integrity when asked), waits for it to become idle and closes its
// handles. False when no process was started.
bool StartServerProgram(CLaunchPlatform& platform, const std::wstring& application, std::wstring& commandLine,
                        bool lowIntegrity);

// After the launcher started a server: answers that mean "not there yet" (no endpoint yet, or every
// pipe instance taken while it starts), as against a server that answered with something else.
bool IsStillStarting(RPC_STATUS status);

// Binds to the string binding; starts the named program when nothing listens there and waits briefly
// for it. Returns the binding (owned by the caller), or null.
RPC_BINDING_HANDLE BindOrLaunch(CLaunchPlatform& platform, const wchar_t* stringBinding, const wchar_t* program,
                                const wchar_t* arguments, DWORD flags);

}  // namespace qvrpc
