/*
 * Fills a ProcessPlatform from the native system info and the WOW64 query for the current process.
 */
#include "common/ProcessPlatform.h"

#include <windows.h>

namespace Qorvel {

ProcessPlatform CurrentProcessPlatform() {
    ProcessPlatform platform;
    SYSTEM_INFO info = {};
    ::GetNativeSystemInfo(&info);
    platform.nativeIs64Bit = info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                             info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
    BOOL wow64 = FALSE;
    // A failed IsWow64Process call counts as not WOW64; wow64 is read only after success.
    platform.wow64Process = ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
    return platform;
}

}  // namespace Qorvel
