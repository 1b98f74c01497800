// Starts a program of the build (beside the test program) and collects its exit code and output.
#pragma once

#include <windows.h>
#include <string>

namespace qvtest {

struct ProcessResult {
    bool started = false;
    DWORD exitCode = 0;
    std::string output;  // standard output and standard error together
};

// The folder of the running test program, with a trailing backslash.
std::wstring ProgramFolder();

// Runs "<folder>\<program>" with the given argument text and waits up to timeoutMs.
ProcessResult RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs = 60000);

}  // namespace qvtest
