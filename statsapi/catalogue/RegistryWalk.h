// Enumeration of a key's subkey names, as the catalogue walks the Uninstall and Installer keys.
#pragma once

#include <windows.h>
#include <string>

namespace Qorvel {

// Calls visit(name) for every subkey name of the key, index by index until ERROR_NO_MORE_ITEMS.
// An index that fails otherwise is skipped; a key that keeps failing (an unusable handle) ends the walk
// instead of spinning forever.
template <typename Visit>
void ForEachSubkeyName(HKEY key, Visit&& visit) {
    constexpr DWORD kNameChars = 2048;  // 4096 bytes: far above the registry's 255-character key names
    wchar_t name[kNameChars];
    constexpr DWORD kMaxConsecutiveFailures = 64;
    DWORD failures = 0;
    for (DWORD index = 0;; ++index) {
        LONG rc = ::RegEnumKeyW(key, index, name, kNameChars);
        if (rc == ERROR_NO_MORE_ITEMS) return;
        if (rc != ERROR_SUCCESS) {
            if (rc == ERROR_INVALID_HANDLE || ++failures >= kMaxConsecutiveFailures) return;
            continue;
        }
        failures = 0;
        name[kNameChars - 1] = L'\0';
        visit(std::wstring(name));
    }
}

}  // namespace Qorvel
