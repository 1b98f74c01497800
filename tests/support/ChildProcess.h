// A program run as a child process that this object owns: a child still running when the object goes
// is ended, with a bounded wait for it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "winsupport/UniqueHandle.h"

namespace qvtest {

class TempFolder;

struct ChildOptions {
    // Standard output and error go to a file of the child's own, read by Output().
    bool captureOutput = false;
    DWORD creationFlags = 0;
    // The child signals the event "<prefix><its process id>" once it is ready. It starts suspended, so that
    // the event exists before it runs; Start waits for the event or the child's end.
    std::wstring readyEventPrefix;
    DWORD readyTimeoutMs = 30000;
    // At the end: how long a child still running is given to end by itself, the exit code it is then
    // ended with, and how long that end is waited for.
    DWORD endGraceMs = 0;
    UINT endExitCode = 0xDEAD;
    DWORD endWaitMs = 5000;
};

class ChildProcess {
public:
    ChildProcess();
    // Starts at once; Started() and Ready() say how that went.
    ChildProcess(const std::wstring& program, const std::wstring& arguments, const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs "<program> <arguments>": a bare file name is a program beside the running one, a path is
    // taken as it is. False when it could not be started (or already was).
    bool Start(const std::wstring& program, const std::wstring& arguments, const ChildOptions& options = {});

    bool Started() const { return process_.Valid(); }
    // Why the last Start returned false: the step and its system error; empty when it did not.
    const std::wstring& StartError() const { return startError_; }
    // Started and, when a ready event was asked for, that event seen within its time.
    bool Ready() const { return ready_; }
    DWORD Id() const { return id_; }
    HANDLE Handle() const { return process_.Get(); }
    const std::wstring& CommandLine() const { return commandLine_; }

    // True once the child has ended.
    bool WaitExit(DWORD timeoutMs) const;
    // The exit code; STILL_ACTIVE while it runs, 0xFFFFFFFF when nothing was started.
    DWORD ExitCode() const;
    // Waits up to timeoutMs; the exit code, or STILL_ACTIVE when it did not end in time.
    DWORD Wait(DWORD timeoutMs) const;

    // The captured output as written, and with the C runtime's CR LF read as LF.
    std::string OutputBytes() const;
    std::string Output() const;
    // True once the output holds the text.
    bool WaitForOutput(const std::string& part, DWORD timeoutMs) const;

    // Takes over a process started otherwise (by the code under test), to end it as its own child.
    void Adopt(qv::UniqueHandle process, const ChildOptions& options = {});

    // Ends a child that still runs after the options' grace time, waiting for it at most their end time.
    void End();

private:
    std::wstring OutputPath() const;
    // Deletes the output file once nothing holds it any more, within a bounded wait.
    void ReleaseOutput() const;

    ChildOptions options_;
    std::unique_ptr<TempFolder> outputFolder_;  // outlives the child: End() runs first
    qv::UniqueHandle process_;
    DWORD id_ = 0;
    bool ready_ = false;
    std::wstring commandLine_;
    std::wstring startError_;
};

// The child's side of ChildOptions::readyEventPrefix: sets "<prefix><own process id>", which the parent
// made before it let the child run. Nothing happens when there is no such event (the child ran alone).
void SignalReady(const std::wstring& readyEventPrefix);

}  // namespace qvtest
