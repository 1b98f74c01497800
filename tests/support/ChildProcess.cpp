/*
 * Starts a test program and owns its process handle. A bare program name is looked up in
 * ProgramFolder(), and stdout and stderr can go to a file in a temporary folder for Output and
 * WaitForOutput. With a ready event prefix, Start creates the child suspended, creates the event
 * named by prefix and child id, and waits until the child calls SignalReady or ends. End
 * terminates a child still running after a grace period; the destructor ends it and waits for the
 * output file to be released.
 */
#include "support/ChildProcess.h"

#include <cstdio>

#include "support/FileBytes.h"
#include "support/ProcessRunner.h"
#include "support/TempFolder.h"
#include "support/TimeScale.h"

namespace qvtest {

ChildProcess::ChildProcess() = default;

ChildProcess::ChildProcess(const std::wstring& program, const std::wstring& arguments, const ChildOptions& options) {
    Start(program, arguments, options);
}

ChildProcess::~ChildProcess() {
    End();
    ReleaseOutput();
}

// Retries deletion every 20 ms until the file is gone or the scaled endWaitMs passes;
// ERROR_FILE_NOT_FOUND counts as done.
void ChildProcess::ReleaseOutput() const {
    if (!outputFolder_) return;
    // Processes the child started inherit the output handle and may outlive it for a while; the folder can
    // only go once the last of them lets go of the file.
    const ULONGLONG end = ::GetTickCount64() + Scaled(options_.endWaitMs);
    while (!::DeleteFileW(OutputPath().c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        if (::GetTickCount64() > end) {
            std::fwprintf(stderr, L"the output file of %ls is still held by another process\n", commandLine_.c_str());
            return;
        }
        ::Sleep(20);
    }
}

// Fails with "already started" while a process is held; startError_ is cleared first so it only
// ever describes this call.
bool ChildProcess::Start(const std::wstring& program, const std::wstring& arguments, const ChildOptions& options) {
    startError_.clear();
    if (process_) {
        startError_ = L"already started";
        return false;
    }
    options_ = options;
    // A name without "\\", "/" or ":" is taken as a program in ProgramFolder().
    const bool bareName = program.find_first_of(L"\\/:") == std::wstring::npos;
    const std::wstring exe = bareName ? ProgramFolder() + program : program;
    commandLine_ = L"\"" + exe + L"\"";
    if (!arguments.empty()) commandLine_ += L" " + arguments;

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    qv::UniqueFile out;
    if (options_.captureOutput) {
        outputFolder_ = std::make_unique<TempFolder>();
        // The handle is inheritable and handles are inherited only when capturing, so the child
        // writes straight into the file; the share flags let the test read it meanwhile.
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        out.Reset(::CreateFileW(OutputPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out) {
            startError_ = L"output file: error " + std::to_wstring(::GetLastError());
            return false;
        }
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out.Get();
        startup.hStdError = out.Get();
    }
    const bool waitsForReady = !options_.readyEventPrefix.empty();
    // The child stays suspended until the ready event exists, so SignalReady in the child can open
    // it.
    DWORD flags = options_.creationFlags | (waitsForReady ? CREATE_SUSPENDED : 0);
    PROCESS_INFORMATION info{};
    // Wine 8 now and then loses a new process before its start completes (the child ends before the
    // loader reports in, and CreateProcess fails with ERROR_INTERNAL_ERROR; measured with two trivial
    // programs: about once in 2,400 starts from eight concurrent parents). That is the platform's fault,
    // not the program's, so such a start is made again; any other failure stands.
    const int kAttempts = 4;
    for (int attempt = 1;; ++attempt) {
        // CreateProcessW may write into the command line buffer, so each attempt gets a fresh
        // copy.
        std::wstring mutableLine = commandLine_;
        if (::CreateProcessW(exe.c_str(), mutableLine.data(), nullptr, nullptr, options_.captureOutput ? TRUE : FALSE,
                             flags, nullptr, nullptr, &startup, &info))
            break;
        const DWORD error = ::GetLastError();
        if (error == ERROR_INTERNAL_ERROR && attempt < kAttempts) continue;
        startError_ = L"CreateProcess: error " + std::to_wstring(error) + L" after " + std::to_wstring(attempt) +
                      L" attempt(s)";
        if (outputFolder_) {
            // What the child wrote before it failed to start.
            const std::string written = ReadFileBytes(OutputPath());
            // The output bytes are widened one by one, not decoded.
            startError_ += L", output: " + std::wstring(written.begin(), written.end());
        }
        return false;
    }
    process_.Reset(info.hProcess);
    // The thread handle is closed when Start returns; it is only needed for ResumeThread.
    qv::UniqueHandle thread(info.hThread);
    id_ = info.dwProcessId;
    if (!waitsForReady) {
        ready_ = true;
        return true;
    }
    const std::wstring name = options_.readyEventPrefix + std::to_wstring(id_);
    qv::UniqueHandle readyEvent(::CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
    ::ResumeThread(thread.Get());
    const HANDLE waits[] = {readyEvent.Get(), process_.Get()};
    // Ready only if the event is signalled first; if the child ends first or the timeout passes,
    // ready_ is false, yet Start returns true since the process exists.
    ready_ = readyEvent && ::WaitForMultipleObjects(2, waits, FALSE, Scaled(options_.readyTimeoutMs)) == WAIT_OBJECT_0;
    return true;
}

// Ends any current process first, then takes over the handle; a null handle leaves id 0 and not
// ready.
void ChildProcess::Adopt(qv::UniqueHandle process, const ChildOptions& options) {
    End();
    options_ = options;
    id_ = process ? ::GetProcessId(process.Get()) : 0;
    process_ = std::move(process);
    ready_ = static_cast<bool>(process_);
}

bool ChildProcess::WaitExit(DWORD timeoutMs) const {
    return process_ && ::WaitForSingleObject(process_.Get(), Scaled(timeoutMs)) == WAIT_OBJECT_0;
}

// 0xFFFFFFFF without a process; GetExitCodeProcess gives STILL_ACTIVE while the child runs.
DWORD ChildProcess::ExitCode() const {
    DWORD code = 0xFFFFFFFF;
    if (process_) ::GetExitCodeProcess(process_.Get(), &code);
    return code;
}

// Returns STILL_ACTIVE when the wait times out.
DWORD ChildProcess::Wait(DWORD timeoutMs) const { return WaitExit(timeoutMs) ? ExitCode() : STILL_ACTIVE; }

std::wstring ChildProcess::OutputPath() const { return outputFolder_ ? outputFolder_->Path() + L"\\output.txt" : std::wstring(); }

std::string ChildProcess::OutputBytes() const { return outputFolder_ ? ReadFileBytes(OutputPath()) : std::string(); }

std::string ChildProcess::Output() const {
    std::string lines;
    for (char ch : OutputBytes())
        if (ch != '\r') lines += ch;
    return lines;
}

// Polls every 50 ms, rereading the whole output each time.
bool ChildProcess::WaitForOutput(const std::string& part, DWORD timeoutMs) const {
    const ULONGLONG end = ::GetTickCount64() + Scaled(timeoutMs);
    for (;;) {
        if (Output().find(part) != std::string::npos) return true;
        if (::GetTickCount64() > end) return false;
        ::Sleep(50);
    }
}

// A child that has exited passes the first wait at once, so End can be called again.
void ChildProcess::End() {
    if (process_ && ::WaitForSingleObject(process_.Get(), options_.endGraceMs) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.Get(), options_.endExitCode);
        ::WaitForSingleObject(process_.Get(), options_.endWaitMs);
    }
}

// Called in the child; without a waiting parent no event exists and nothing happens.
void SignalReady(const std::wstring& readyEventPrefix) {
    const std::wstring name = readyEventPrefix + std::to_wstring(::GetCurrentProcessId());
    qv::UniqueHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
    if (ready) ::SetEvent(ready.Get());
}

}  // namespace qvtest
