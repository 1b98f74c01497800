/*
 * Opens or creates a registry key under a parent key, and passes the new handle to Reset only on
 * success; every result code comes back unchanged to the caller.
 */
#include "winsupport/RegKey.h"

namespace qv {

LONG RegKey::Open(HKEY parent, const wchar_t* subkey, REGSAM access) noexcept {
    HKEY opened = nullptr;
    const LONG result = ::RegOpenKeyExW(parent, subkey, 0, access, &opened);
    // On failure the key held before the call is left in place.
    if (result == ERROR_SUCCESS) Reset(opened);
    return result;
}

LONG RegKey::Create(HKEY parent, const wchar_t* subkey, REGSAM access, DWORD* disposition) noexcept {
    HKEY created = nullptr;
    const LONG result = ::RegCreateKeyExW(parent, subkey, 0, nullptr, 0, access, nullptr, &created, disposition);
    if (result == ERROR_SUCCESS) Reset(created);
    return result;
}

}  // namespace qv
