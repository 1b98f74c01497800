/*
 * Decides whether the calling process may use the library. The executable's base name is
 * lower-cased in ASCII and compared exactly against a fixed build-time list.
 */
#include "api/HostAdmission.h"

#include "common/TextHelpers.h"

#include <BuildSettings.h>
#include <windows.h>
#include <psapi.h>
#include <string>

namespace Qorvel {

namespace {
const wchar_t* const kAdmittedHosts[] = QV_ADMITTED_HOSTS_INIT;
}

bool IsAdmittedHostName(const wchar_t* name, unsigned length) {
    if (!name || length == 0) return false;
    // The comparison is exact after lowering, so only list entries written in lower case can ever
    // match.
    std::wstring lowered(name, length);
    ToLowerAscii(lowered);
    for (const wchar_t* admitted : kAdmittedHosts) {
        if (lowered == admitted) return true;
    }
    return false;
}

bool IsHostAdmitted() {
    wchar_t buffer[MAX_PATH] = {};
    DWORD length = ::GetModuleBaseNameW(::GetCurrentProcess(), nullptr, buffer, MAX_PATH);
    // A failed lookup returns 0, which the name check refuses; the clamp keeps the length within
    // the buffer.
    if (length > MAX_PATH) length = MAX_PATH;
    return IsAdmittedHostName(buffer, length);
}

}  // namespace Qorvel
