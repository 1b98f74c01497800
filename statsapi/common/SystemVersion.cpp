#include "common/SystemVersion.h"

#include <windows.h>

namespace Qorvel {

bool IsWindows7OrLater() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The reported version is what matters here, compatibility shims included.
    if (!::GetVersionExW(&info)) return false;
#pragma GCC diagnostic pop
    return info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion != 0);
}

}  // namespace Qorvel
