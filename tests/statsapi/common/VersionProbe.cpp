// Prints the version this process is told and what IsWindows7OrLater makes of it: "major.minor answer".
#include "common/SystemVersion.h"

#include <windows.h>
#include <cstdio>

using namespace Qorvel;

int main() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!::GetVersionExW(&info)) return 2;
#pragma GCC diagnostic pop
    std::printf("%lu.%lu %d\n", info.dwMajorVersion, info.dwMinorVersion, IsWindows7OrLater() ? 1 : 0);
    return 0;
}
