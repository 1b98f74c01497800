#include "common/RegistryHelpers.h"

#include "winsupport/RegKey.h"

#include <cwchar>

namespace Qorvel {

std::vector<std::wstring> ListUserHives() {
    std::vector<std::wstring> hives;
    qv::RegKey users;
    if (users.Open(HKEY_USERS, L"", KEY_READ) != ERROR_SUCCESS) return hives;
    constexpr DWORD kNameBuffer = 2048;
    wchar_t name[kNameBuffer];
    for (DWORD index = 0;; ++index) {
        LONG rc = ::RegEnumKeyW(users.Get(), index, name, kNameBuffer);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) break;  // a failing enumeration would otherwise never end
        name[kNameBuffer - 1] = L'\0';
        hives.emplace_back(name);
    }
    return hives;
}

bool ReadRegistryText(HKEY key, const wchar_t* valueName, std::wstring& out) {
    out.clear();
    constexpr DWORD kChars = 2048;
    // Only the units the registry wrote are scanned, so data filling the whole buffer without a null still
    // ends; the buffer is not cleared first because catalogue walks read tens of thousands of values.
    wchar_t buffer[kChars + 1];
    DWORD bytes = kChars * sizeof(wchar_t);
    if (::RegQueryValueExW(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS)
        return false;
    size_t units = bytes / sizeof(wchar_t);
    if (units > kChars) units = kChars;
    out.assign(buffer, wcsnlen(buffer, units));
    return !out.empty();
}

bool ReadRegistryFlag(HKEY key, const wchar_t* valueName) {
    DWORD value = 0, type = 0, bytes = sizeof(value);
    if (::RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS)
        return false;
    return type == REG_DWORD && value != 0;
}

}  // namespace Qorvel
