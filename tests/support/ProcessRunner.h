// Starts a program and collects its exit code and output.
#pragma once

#include <windows.h>
#include <string>

namespace qvtest {

struct ProcessResult {
    bool started = false;
    DWORD exitCode = 0;
    std::string output;  // standard output and standard error together
};

// The running program's own path.
std::wstring ProgramPath();

// The folder of the running program, with a trailing backslash.
std::wstring ProgramFolder();

// Runs the program (a bare file name is one beside the running program) with the given argument text
// and waits up to timeoutMs.
ProcessResult RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs = 60000);

}  // namespace qvtest
