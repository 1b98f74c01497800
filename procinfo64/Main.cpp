// Entry point of the process inspection server.
#include <windows.h>

#include "CrashHook.h"
#include "Module.h"

namespace {
// Constructed while the image initialises, before the entry point; the crash hook follows it.
ondrix::COndrix64Module g_module;
const bool g_crashHookInstalled = ondrix::InstallCrashHook();
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    (void)g_crashHookInstalled;
    if (g_module.StartupFailed()) return -1;
    try {
        return g_module.WinMain();
    } catch (...) {
        return static_cast<int>(E_UNEXPECTED);
    }
}
