// Hands an unhandled exception to the suite's crash dump tool, which lies beside the program.
#pragma once

namespace ondrix {

// Installs the filter; false (and nothing installed) when the dump folder or the tool's path is unknown.
bool InstallCrashHook() noexcept;

// The command line given to the tool ("." stands in place of a program name). Exposed for tests.
// Returns the length written, or -1 when it does not fit.
int FormatCrashToolCommandLine(char* buffer, unsigned size, unsigned long processId, unsigned long threadId,
                               const void* exceptionPointers, unsigned long eventHandle, const char* dumpFolder);

}  // namespace ondrix
