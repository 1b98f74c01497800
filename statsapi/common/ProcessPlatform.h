// What the code needs to know about the Windows it runs on and the process's place in it. Asked once
// where it matters and handed down, so that tests can state the other editions too.
#pragma once

namespace Qorvel {

struct ProcessPlatform {
    bool nativeIs64Bit = false;  // the machine runs a 64-bit Windows (AMD64 or IA64)
    bool wow64Process = false;   // this process is a 32-bit process on a 64-bit Windows
};

// The answers of GetNativeSystemInfo and IsWow64Process for the current process.
ProcessPlatform CurrentProcessPlatform();

}  // namespace Qorvel
