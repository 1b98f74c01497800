/*
 * Installs an unhandled-exception filter that starts the crash dump tool beside the executable.
 * InstallCrashHook fills the dump folder and tool path into static buffers at start-up. On the
 * crashing thread, CrashFilter formats a command line with the process and thread ids, the
 * exception pointers' address and an event handle, starts the tool, and waits for it. Every path
 * of the filter returns EXCEPTION_CONTINUE_SEARCH, so the default handling follows.
 */
#include "CrashHook.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>

#include "BuildSettings.h"
#include "winsupport/UniqueHandle.h"

namespace ondrix {

namespace {

constexpr size_t kPathBufferSize = 260;
constexpr size_t kCommandLineSize = 4356;
constexpr DWORD kToolWaitMs = 300000;
static_assert(sizeof(STARTUPINFOA) == 104, "the 64-bit layout of STARTUPINFOA");

// Filled once at start-up: the filter must not allocate on a crashing thread.
char g_dumpFolder[kPathBufferSize];
char g_toolPath[kPathBufferSize];

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* exception) {
    // Manual-reset, unsignalled event whose handle value goes onto the tool's command line; the
    // wait below ends when either the event or the tool's process is signalled.
    qv::UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event) return EXCEPTION_CONTINUE_SEARCH;
    char commandLine[kCommandLineSize];
    if (FormatCrashToolCommandLine(commandLine, sizeof commandLine, ::GetCurrentProcessId(), ::GetCurrentThreadId(),
                                   exception, static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(event.Get())),
                                   g_dumpFolder) < 0) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessA(g_toolPath, commandLine, nullptr, nullptr, FALSE, BELOW_NORMAL_PRIORITY_CLASS, nullptr,
                          nullptr, &startup, &started)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    qv::UniqueHandle process(started.hProcess);
    qv::UniqueHandle thread(started.hThread);
    // The tool's thread handle is not needed and is closed at once; only the process handle is
    // waited on, for at most kToolWaitMs (300000 ms, five minutes).
    thread.Reset();
    const HANDLE waitFor[] = {process.Get(), event.Get()};
    ::WaitForMultipleObjects(2, waitFor, FALSE, kToolWaitMs);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

int FormatCrashToolCommandLine(char* buffer, unsigned size, unsigned long processId, unsigned long threadId,
                               const void* exceptionPointers, unsigned long eventHandle, const char* dumpFolder) {
    // The address is written as 16 upper-case hexadecimal digits whatever the C runtime's %p does.
    const int written = std::snprintf(buffer, size, ". -p 0x%lx -c 0x%lx 0x%016llX -e 0x%lx -D qorvel -d \"%s\" %s",
                                      processId, threadId,
                                      static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(exceptionPointers)),
                                      eventHandle, dumpFolder, "");
    // snprintf returns the length it would have written, so a result equal to or above size means
    // truncation; with size 10 and 10 characters the NUL does not fit and -1 is returned, and
    // CrashFilter then starts nothing.
    return (written < 0 || static_cast<unsigned>(written) >= size) ? -1 : written;
}

bool InstallCrashHook() noexcept {
    char localAppData[MAX_PATH];
    if (FAILED(::SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, localAppData))) return false;
    // A folder that does not fit leaves the program without a hook rather than with a cut path.
    const int folderLength =
        std::snprintf(g_dumpFolder, sizeof g_dumpFolder, "%s\\%s\\CrashDumps", localAppData, "Norvane\\Velk2014");
    if (folderLength < 0 || static_cast<size_t>(folderLength) >= sizeof g_dumpFolder) {
        g_dumpFolder[0] = '\0';
        return false;
    }
    char toolName[kPathBufferSize];
    if (::WideCharToMultiByte(CP_ACP, 0, QV_CRASH_TOOL_NAME_TEXT, -1, toolName, sizeof toolName, nullptr, nullptr) == 0)
        return false;
    const DWORD length = ::GetModuleFileNameA(nullptr, g_toolPath, sizeof g_toolPath);
    // GetModuleFileNameA returns the full buffer size when it truncates, so a length of sizeof
    // g_toolPath is refused.
    if (length == 0 || length >= sizeof g_toolPath) return false;
    char* slash = std::strrchr(g_toolPath, '\\');
    if (!slash) return false;
    // The program's file name is cut after the last backslash, leaving its folder, to which the
    // tool's name is appended once the length check passes.
    slash[1] = '\0';
    const size_t used = static_cast<size_t>(slash + 1 - g_toolPath);
    if (used + std::strlen(toolName) >= sizeof g_toolPath) return false;
    std::memcpy(slash + 1, toolName, std::strlen(toolName) + 1);
    ::SetUnhandledExceptionFilter(&CrashFilter);
    return true;
}

}  // namespace ondrix
