/*
 * Finds the running program's path and folder, and runs another program through ChildProcess with
 * its output captured. RunProgram returns whether the program started, its exit code and its
 * output bytes.
 */
#include "support/ProcessRunner.h"

#include "support/ChildProcess.h"

#include <vector>

namespace qvtest {

std::wstring ProgramPath() {
    std::vector<wchar_t> path(32768);
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // n is the number of characters copied, so a failed call gives an empty path.
    return std::wstring(path.data(), n);
}

std::wstring ProgramFolder() {
    const std::wstring full = ProgramPath();
    const size_t slash = full.find_last_of(L"\\/");
    // The slash is kept: "C:\a\b.exe" gives "C:\a\".
    return slash == std::wstring::npos ? std::wstring() : full.substr(0, slash + 1);
}

ProcessResult RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs) {
    ProcessResult result;
    ChildOptions options;
    options.captureOutput = true;
    ChildProcess child;
    if (!child.Start(program, arguments, options)) return result;
    result.started = true;
    // A child still running after the timeout is ended before its exit code and output are read.
    if (!child.WaitExit(timeoutMs)) child.End();
    result.exitCode = child.ExitCode();
    result.output = child.OutputBytes();
    return result;
}

}  // namespace qvtest
